/*
 * Pins down the behaviour of the equirectangular camera: fixed geometry, conversion between pixels
 * and bearings, reprojection, undistortion, and construction from YAML with JSON output. The
 * expected numbers follow from one layout: u covers a full turn, v covers half a turn from
 * straight up to straight down, and the image centre looks along +z with x to the right and y
 * down. The tests share no state; each builds its own camera, through make_camera except where
 * YAML is the subject.
 */
#include "kestrel/camera/equirectangular.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include "tests/support/camera_yaml.h"

namespace kestrel {
namespace camera {
namespace {

// Twice as wide as high, so a pixel spans the same angle both ways: 360 / 1024 = 180 / 512, about
// 0.35 degrees. The centre is (512, 256).
equirectangular make_camera() { return equirectangular("pano", color_order::BGR, 1024, 512, 15.0); }

// Bounds the length of the difference, so one tolerance covers all three components; the actual
// vector is printed on failure.
void expect_near(const Eigen::Vector3d& actual, const Eigen::Vector3d& expected) {
    EXPECT_LT((actual - expected).norm(), 1e-9) << actual.transpose();
}

TEST(Equirectangular, FixedGeometry) {
    const equirectangular cam = make_camera();
    EXPECT_EQ(cam.setup_type, setup_type::Monocular);
    EXPECT_EQ(cam.model_type, model_type::Equirectangular);
    EXPECT_EQ(cam.focal_x_baseline, 0.0);
    EXPECT_EQ(cam.true_baseline, 0.0);
    EXPECT_EQ(cam.image_bounds.min_x, 0.0f);
    EXPECT_EQ(cam.image_bounds.max_x, 1024.0f);
    EXPECT_EQ(cam.image_bounds.min_y, 0.0f);
    EXPECT_EQ(cam.image_bounds.max_y, 512.0f);
    // The inverse sizes are cells per pixel for a grid of 64 by 48: 64 / 1024 = 0.0625, so a cell
    // is 16 pixels wide, and 48 / 512 = 0.09375, so it is about 10.7 pixels high.
    EXPECT_DOUBLE_EQ(cam.inv_cell_width, 64.0 / 1024.0);
    EXPECT_DOUBLE_EQ(cam.inv_cell_height, 48.0 / 512.0);
}

TEST(Equirectangular, KeypointsAndBearings) {
    const equirectangular cam = make_camera();
    const auto bearing_at = [&cam](const float u, const float v) {
        return cam.convert_keypoint_to_bearing(cv::KeyPoint(u, v, 1.0f));
    };
    // The centre looks along z; a quarter of the width to the right looks along x.
    expect_near(bearing_at(512.0f, 256.0f), Eigen::Vector3d::UnitZ());
    // 768 lies 256 pixels right of the centre, and 256 / 1024 of a turn is 90 degrees.
    expect_near(bearing_at(768.0f, 256.0f), Eigen::Vector3d::UnitX());
    // 128 rows above the centre are 128 / 512 of 180 degrees, so 45 degrees up; up is -y, which
    // gives y and z equal size and opposite signs.
    expect_near(bearing_at(512.0f, 128.0f), Eigen::Vector3d(0.0, -1.0, 1.0).normalized());
    // The top row is straight up (-y) and the bottom row straight down for every u.
    for (const float u : {0.0f, 100.0f, 512.0f, 1024.0f}) {
        // At the poles the cosine of the latitude is zero up to rounding, which removes the
        // influence of u.
        expect_near(bearing_at(u, 0.0f), -Eigen::Vector3d::UnitY());
        expect_near(bearing_at(u, 512.0f), Eigen::Vector3d::UnitY());
    }
    // Both side edges wrap round to straight behind; straight behind (with x = +0) maps to
    // u = cols.
    expect_near(bearing_at(0.0f, 256.0f), -Eigen::Vector3d::UnitZ());
    expect_near(bearing_at(1024.0f, 256.0f), -Eigen::Vector3d::UnitZ());
    // The sign of x picks the edge: the angle from atan2(+0, -1) is +pi, a half turn right of the
    // centre, so 512 + 512 = 1024. A slightly negative x gives nearly -pi and so a u close to 0.
    const cv::KeyPoint behind = cam.convert_bearing_to_keypoint({0.0, 0.0, -1.0});
    EXPECT_EQ(behind.pt, cv::Point2f(1024.0f, 256.0f));
    // These are the values of a default cv::KeyPoint; a bearing carries a direction only.
    EXPECT_EQ(behind.size, 0.0f);
    EXPECT_EQ(behind.angle, -1.0f);
    EXPECT_EQ(behind.response, 0.0f);
    EXPECT_EQ(behind.octave, 0);
    EXPECT_EQ(behind.class_id, -1);
    // Just left of behind lands at the left edge.
    EXPECT_NEAR(cam.convert_bearing_to_keypoint({-1e-9, 0.0, -1.0}).pt.x, 0.0f, 1e-3);

    // A bearing whose y exceeds 1 by rounding still maps onto the bottom row, not to NaN.
    EXPECT_EQ(cam.convert_bearing_to_keypoint({0.0, 1.0 + 1e-15, 0.0}).pt.y, 512.0f);

    // Round trip across the image.
    std::vector<cv::KeyPoint> keypts;
    // Ten columns (10 to 923.5) by nine rows (5 to 511) give 90 points. They stay off the top and
    // bottom edges, where every u has the same bearing and could not be recovered.
    for (float u = 10.0f; u < 1024.0f; u += 101.5f) {
        for (float v = 5.0f; v < 512.0f; v += 63.25f) {
            keypts.emplace_back(u, v, 3.0f, 20.0f, 1.0f, 2, 4);
        }
    }
    eigen_alloc_vector_3d bearings;
    cam.convert_keypoints_to_bearings(keypts, bearings);
    ASSERT_EQ(bearings.size(), keypts.size());
    // Starts with two elements holding unusual fields, so that growing to 90 shows both what is
    // kept and what new elements receive.
    std::vector<cv::KeyPoint> back(2, cv::KeyPoint(-5.0f, -5.0f, 9.0f, 45.0f, 1.0f, 3, 8));
    cam.convert_bearings_to_keypoints(bearings, back);
    ASSERT_EQ(back.size(), keypts.size());
    for (std::size_t i = 0; i < keypts.size(); ++i) {
        EXPECT_NEAR(bearings[i].norm(), 1.0, 1e-12);
        EXPECT_NEAR(back[i].pt.x, keypts[i].pt.x, 1e-3);
        EXPECT_NEAR(back[i].pt.y, keypts[i].pt.y, 1e-3);
        // Exact equality on purpose: the batch call must give the same result as the single one,
        // not merely a close one.
        EXPECT_EQ(bearings[i], cam.convert_keypoint_to_bearing(keypts[i]));
    }
    // Only positions are set: elements already there keep their other fields, new ones are
    // default keypoints.
    EXPECT_EQ(back[0].size, 9.0f);
    EXPECT_EQ(back[0].octave, 3);
    // Index 2 is the first element that was not in `back` beforehand.
    EXPECT_EQ(back[2].size, 0.0f);
    EXPECT_EQ(back[2].angle, -1.0f);
}

TEST(Equirectangular, EveryFinitePointIsVisible) {
    const equirectangular cam = make_camera();
    // A quarter turn about y takes (x, y, z) to (z, y, -x), so (-3, 0, 0) becomes (0, 0, 3) in
    // front of the camera and (3, 0, 0) becomes (0, 0, -3) behind it.
    const Eigen::Matrix3d rot = Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitY()).matrix();
    const Eigen::Vector3d trans(0.0, 0.0, 0.0);
    Eigen::Vector2d reproj;
    // Starts away from zero, so the zero expected after the call proves that the output was
    // written.
    float x_right = 5.0f;
    Eigen::Vector3d bearing;

    // World -x is camera +z after the rotation: straight ahead, at the image centre.
    EXPECT_TRUE(cam.reproject_to_image(rot, trans, {-3.0, 0.0, 0.0}, reproj, x_right));
    EXPECT_LT((reproj - Eigen::Vector2d(512.0, 256.0)).norm(), 1e-9);
    EXPECT_EQ(x_right, 0.0f);

    // Straight behind the camera is still visible, at the right edge.
    x_right = 5.0f;
    // cos(M_PI / 2) is about 6e-17 and not quite zero, so the rotated x is a tiny positive number;
    // that selects the right edge, u = 1024, over the left.
    EXPECT_TRUE(cam.reproject_to_image(rot, trans, {3.0, 0.0, 0.0}, reproj, x_right));
    EXPECT_LT((reproj - Eigen::Vector2d(1024.0, 256.0)).norm(), 1e-9);
    EXPECT_EQ(x_right, 0.0f);
    // The point is 3 units away but the expected bearing has length 1, so the result must be
    // normalised.
    EXPECT_TRUE(cam.reproject_to_bearing(rot, trans, {3.0, 0.0, 0.0}, bearing));
    expect_near(bearing, -Eigen::Vector3d::UnitZ());

    // The camera centre keeps the zero vector and maps to the image centre.
    const Eigen::Vector3d centre(0.0, 0.0, 0.0);
    // A zero vector cannot be normalised: dividing by its length would give NaN. The exact
    // comparisons below require a defined result instead.
    EXPECT_TRUE(cam.reproject_to_image(rot, trans, centre, reproj, x_right));
    EXPECT_EQ(reproj, Eigen::Vector2d(512.0, 256.0));
    EXPECT_TRUE(cam.reproject_to_bearing(rot, trans, centre, bearing));
    EXPECT_EQ(bearing, Eigen::Vector3d::Zero());

    // A non-finite point has no direction: false, outputs untouched.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // One point has a NaN and the other an infinity, in different components, so a test of x alone
    // or for NaN alone would not pass.
    for (const Eigen::Vector3d& point :
         {Eigen::Vector3d(nan, 0.0, 1.0), Eigen::Vector3d(0.0, inf, 1.0)}) {
        // The outputs are refilled for each point with recognisable values, which the comparisons
        // after the calls expect to find unchanged.
        reproj << 7.0, 8.0;
        x_right = 9.0f;
        bearing << 1.0, 2.0, 3.0;
        EXPECT_FALSE(cam.reproject_to_image(rot, trans, point, reproj, x_right));
        EXPECT_FALSE(cam.reproject_to_bearing(rot, trans, point, bearing));
        EXPECT_EQ(reproj, Eigen::Vector2d(7.0, 8.0));
        EXPECT_EQ(x_right, 9.0f);
        EXPECT_EQ(bearing, Eigen::Vector3d(1.0, 2.0, 3.0));
    }
}

TEST(Equirectangular, UndistortionReturnsTheInput) {
    const equirectangular cam = make_camera();
    // Every field differs from its default, so a field lost on the way would show.
    const cv::KeyPoint keypt(12.5f, 400.0f, 31.0f, 45.0f, 0.75f, 3, 11);
    const cv::KeyPoint undist = cam.undistort_keypoint(keypt);
    EXPECT_EQ(undist.pt, keypt.pt);
    EXPECT_EQ(undist.size, keypt.size);
    EXPECT_EQ(undist.angle, keypt.angle);
    EXPECT_EQ(undist.response, keypt.response);
    EXPECT_EQ(undist.octave, keypt.octave);
    EXPECT_EQ(undist.class_id, keypt.class_id);

    // Starts longer than the input: the call must shrink the list to 2 and not just overwrite its
    // first elements.
    std::vector<cv::KeyPoint> undist_keypts(5);
    cam.undistort_keypoints({keypt, keypt}, undist_keypts);
    ASSERT_EQ(undist_keypts.size(), 2u);
    EXPECT_EQ(undist_keypts[1].class_id, 11);
    EXPECT_EQ(undist_keypts[1].response, 0.75f);
}

TEST(Equirectangular, YamlConstructorAndJson) {
    // The setup key is ignored and no intrinsic key is needed.
    const YAML::Node yaml = YAML::Load(
        testing::with_key(testing::equirectangular_camera_yaml(), "Camera.setup", "stereo"));
    // The YAML asks for "stereo", yet the camera must still come out as Monocular.
    const equirectangular cam(yaml);
    EXPECT_EQ(cam.name, "panorama camera");
    EXPECT_EQ(cam.setup_type, setup_type::Monocular);
    EXPECT_EQ(cam.color_order, color_order::RGB);
    EXPECT_EQ(cam.fps, 15.0);
    const nlohmann::json expected = {{"model_type", "Equirectangular"},
                                     {"setup_type", "Monocular"},
                                     {"color_order", "RGB"},
                                     {"cols", 1024},
                                     {"rows", 512},
                                     {"fps", 15.0},
                                     {"focal_x_baseline", 0.0},
                                     {"num_grid_cols", 64},
                                     {"num_grid_rows", 48}};
    // Whole objects are compared, so a missing or an additional key fails as well; the order of
    // the keys does not matter.
    EXPECT_EQ(cam.to_json(), expected);

    EXPECT_EQ(equirectangular(YAML::Load(testing::with_key(testing::equirectangular_camera_yaml(),
                                                           "Camera.color_order", "")))
                  .color_order,
              color_order::Gray);
    EXPECT_THROW(equirectangular(YAML::Load(
                     testing::with_key(testing::equirectangular_camera_yaml(), "Camera.fps", ""))),
                 YAML::InvalidNode);
    try {
        equirectangular(YAML::Load(
            testing::with_key(testing::equirectangular_camera_yaml(), "Camera.rows", "-3")));
        // Reached only when the constructor did not throw. The try block is used in place of
        // EXPECT_THROW because the message is checked too.
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Camera.rows must be a non-negative integer, got -3");
    }
    // Each dimension is set to zero by itself, so checking only one of them would not be enough.
    for (const std::string key : {"Camera.cols", "Camera.rows"}) {
        try {
            equirectangular pano(
                YAML::Load(testing::with_key(testing::equirectangular_camera_yaml(), key, "0")));
            ADD_FAILURE() << "no exception for " << key;
        } catch (const std::runtime_error& e) {
            // rfind with start position 0 can match only at the very beginning, so this is a
            // prefix test and leaves the rest of the message open.
            EXPECT_EQ(std::string(e.what()).rfind(
                          "invalid camera parameter: the image size must not be zero", 0),
                      0u)
                << e.what();
        }
    }
}

}  // namespace
}  // namespace camera
}  // namespace kestrel
