/*
 * Checks how camera_database combines one borrowed tracking camera with the cameras it decodes
 * from JSON and frees itself. Tests build a database around the fixture's tracking camera, feed it
 * objects made by the cameras' own to_json, then look cameras up by name or encode the database
 * again. The fixture has to outlive the database, which receives a plain pointer. The failure
 * loops check that decoding throws and that the rejected name is still unknown afterwards.
 */
#include "kestrel/data/camera_database.h"

#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kestrel/camera/equirectangular.h"
#include "kestrel/camera/fisheye.h"
#include "kestrel/camera/perspective.h"

namespace kestrel {
namespace data {
namespace {

// Cameras made here differ only in name and fx, so fx tells a stored camera (700, 800 or 900) from
// the configured one (500).
std::unique_ptr<camera::perspective> make_camera(const std::string& name, const double fx = 500.0) {
    return std::make_unique<camera::perspective>(name, camera::setup_type::Monocular,
                                                 camera::color_order::RGB, 640, 480, 30.0, fx, fx,
                                                 320.0, 240.0, 0.0, 0.0, 0.0, 0.0, 0.0);
}

// A "cameras" section as the map file stores it.
nlohmann::json cameras_json(const std::string& name, const double fx) {
    // A braced list of string-first pairs becomes a JSON object, so this yields {"old cam": {...}}
    // with one entry. Callers that need two cameras merge the objects with update().
    return {{name, make_camera(name, fx)->to_json()}};
}

class CameraDatabase : public ::testing::Test {
protected:
    // Owned by the fixture and destroyed after the test body, hence after the databases local to
    // it.
    std::unique_ptr<camera::perspective> tracking = make_camera("tracking cam");
};

TEST_F(CameraDatabase, FindsOnlyTheTrackingCameraByItsExactName) {
    const camera_database cam_db(tracking.get());
    EXPECT_EQ(cam_db.get_camera("tracking cam"), tracking.get());
    // The wrong names include a change of case, a trailing space and a mere prefix, so the lookup
    // may neither fold, trim nor complete a name.
    for (const std::string name : {"", "Tracking cam", "tracking cam ", "tracking", "other"}) {
        EXPECT_THROW(cam_db.get_camera(name), std::out_of_range) << '"' << name << '"';
    }
}

TEST_F(CameraDatabase, DecodesOtherCamerasAndIgnoresTheTrackingCamerasEntry) {
    camera_database cam_db(tracking.get());
    // The entry shares the tracking camera's name but has fx 900 instead of 500. A database that
    // decoded it would return a different object and fail the pointer comparison below.
    nlohmann::json json = cameras_json("tracking cam", 900.0);
    json.update(cameras_json("old cam", 700.0));
    cam_db.from_json(json);

    // The configured tracking camera wins over the stored one.
    EXPECT_EQ(cam_db.get_camera("tracking cam"), tracking.get());
    // The cast shows that the decoder chose the perspective class and gives access to its fields.
    // The assertion after it ends the test before a null pointer is read.
    const auto* old_cam = dynamic_cast<const camera::perspective*>(cam_db.get_camera("old cam"));
    ASSERT_NE(old_cam, nullptr);
    EXPECT_EQ(old_cam->name, "old cam");
    EXPECT_EQ(old_cam->fx, 700.0);
    EXPECT_EQ(old_cam->color_order, camera::color_order::RGB);
    EXPECT_EQ(old_cam->cols, 640u);
}

TEST_F(CameraDatabase, SecondDecodeOfANameReplacesTheCamera) {
    camera_database cam_db(tracking.get());
    cam_db.from_json(cameras_json("old cam", 700.0));
    // Same key, other focal length: fx goes from 700 to 800, and the lookup after both calls has
    // to see 800.
    cam_db.from_json(cameras_json("old cam", 800.0));
    const auto* old_cam = dynamic_cast<const camera::perspective*>(cam_db.get_camera("old cam"));
    ASSERT_NE(old_cam, nullptr);
    EXPECT_EQ(old_cam->fx, 800.0);
}

TEST_F(CameraDatabase, EncodesTheTrackingCameraAndEveryDecodedCamera) {
    camera_database cam_db(tracking.get());
    // Before any decoding, the output holds the tracking camera alone.
    EXPECT_EQ(cam_db.to_json(), nlohmann::json({{"tracking cam", tracking->to_json()}}));

    cam_db.from_json(cameras_json("old cam", 700.0));
    const nlohmann::json json = cam_db.to_json();
    // The size is checked as well because at() would not notice a surplus entry.
    EXPECT_EQ(json.size(), 2u);
    EXPECT_EQ(json.at("old cam"), make_camera("old cam", 700.0)->to_json());
}

TEST_F(CameraDatabase, RejectsUnknownNamesOfTheStoredEnumerations) {
    camera_database cam_db(tracking.get());
    // Each pass starts from a valid entry and spoils one key, so a failure points to that key. The
    // database is shared by the passes, and the lookup after each throw shows that no half-decoded
    // camera was kept.
    for (const std::string key : {"setup_type", "model_type", "color_order"}) {
        nlohmann::json json = cameras_json("bad cam", 700.0);
        json["bad cam"][key] = "Unknown";
        EXPECT_ANY_THROW(cam_db.from_json(json)) << key;
        EXPECT_THROW(cam_db.get_camera("bad cam"), std::out_of_range) << key;
    }
    nlohmann::json json = cameras_json("bad cam", 700.0);
    // A missing numeric field has to throw too, not fall back to a default.
    json["bad cam"].erase("fx");
    EXPECT_ANY_THROW(cam_db.from_json(json));
}

TEST_F(CameraDatabase, FisheyeAndEquirectangularCamerasRoundTripThroughJson) {
    // The parameters are distinct, for example 300 and 310 for the focal lengths, so a decoder
    // that swaps two of them fails the comparisons below.
    const camera::fisheye fish("fish cam", camera::setup_type::Stereo, camera::color_order::BGR,
                               1280, 960, 25.0, 300.0, 310.0, 640.0, 480.0, -0.01, 0.002, 0.0003,
                               -0.00004, 45.0);
    const camera::equirectangular pano("pano cam", camera::color_order::RGB, 1920, 960, 10.0);
    nlohmann::json json = {{"fish cam", fish.to_json()}, {"pano cam", pano.to_json()}};
    // Through the file's text and back, as a stored map would be.
    json = nlohmann::json::parse(json.dump());

    camera_database cam_db(tracking.get());
    cam_db.from_json(json);
    const auto* fish_back = dynamic_cast<const camera::fisheye*>(cam_db.get_camera("fish cam"));
    ASSERT_NE(fish_back, nullptr);
    EXPECT_EQ(fish_back->setup_type, camera::setup_type::Stereo);
    // Exact equality holds even after the trip through text, because the JSON library prints a
    // double with enough digits to parse back to the same value.
    EXPECT_EQ(fish_back->distortion, fish.distortion);
    EXPECT_EQ(fish_back->camera_matrix, fish.camera_matrix);
    EXPECT_EQ(fish_back->true_baseline, fish.true_baseline);
    EXPECT_EQ(fish_back->image_bounds.min_x, fish.image_bounds.min_x);
    EXPECT_EQ(fish_back->image_bounds.max_y, fish.image_bounds.max_y);
    const auto* pano_back =
        dynamic_cast<const camera::equirectangular*>(cam_db.get_camera("pano cam"));
    ASSERT_NE(pano_back, nullptr);
    // The constructor above takes no setup type, yet the decoded camera has to report Monocular.
    EXPECT_EQ(pano_back->setup_type, camera::setup_type::Monocular);
    EXPECT_EQ(pano_back->cols, 1920u);

    const nlohmann::json stored = cam_db.to_json();
    EXPECT_EQ(stored.at("fish cam"), fish.to_json());
    EXPECT_EQ(stored.at("pano cam"), pano.to_json());

    // A fisheye object without its fourth coefficient, or with a degenerate focal length, is
    // refused and leaves no camera behind.
    for (const auto& [key, value] :
         {std::pair<std::string, nlohmann::json>{"k4", nullptr}, {"fx", 0.0}}) {
        nlohmann::json bad = {{"bad fish", fish.to_json()}};
        // A null value is a marker for "erase this key", not a value to store: k4 is removed,
        // while fx is overwritten with 0.0.
        if (value.is_null()) {
            bad["bad fish"].erase(key);
        } else {
            bad["bad fish"][key] = value;
        }
        EXPECT_ANY_THROW(cam_db.from_json(bad)) << key;
        EXPECT_THROW(cam_db.get_camera("bad fish"), std::out_of_range) << key;
    }
}

TEST_F(CameraDatabase, DestructionFreesDecodedCamerasButNotTheTrackingCamera) {
    {
        // The inner scope destroys the database before the checks. If it deleted the tracking
        // camera, the reads below would touch freed memory and the fixture would delete it a
        // second time.
        camera_database cam_db(tracking.get());
        nlohmann::json json = cameras_json("tracking cam", 900.0);
        json.update(cameras_json("old cam", 700.0));
        cam_db.from_json(json);
    }
    // The configuration still owns a working camera.
    EXPECT_EQ(tracking->name, "tracking cam");
    // 500 and not 900: the stored entry of the same name did not overwrite the configured camera
    // either.
    EXPECT_EQ(tracking->to_json().at("fx"), 500.0);
}

}  // namespace
}  // namespace data
}  // namespace kestrel
