/*
 * Builds a small map, writes it to JSON and checks what decoding that JSON gives back. The
 * fixture's constructor fills the database and takes the snapshot, so each test starts from a
 * valid pair of objects and decodes them as they are or after editing a copy. Decoding needs the
 * map update lock and replaces the keyframes and landmarks, so tests look these up anew by id
 * instead of using earlier pointers. Malformed input must be refused with an exact message.
 */
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Geometry>
#include <nlohmann/json.hpp>

#include "kestrel/data/bow_database.h"
#include "kestrel/data/bow_vocabulary.h"
#include "kestrel/data/camera_database.h"
#include "kestrel/data/graph_node.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/data/map_database.h"
#include "tests/support/map_objects.h"

namespace kestrel {
namespace data {
namespace {

// Landmark idx sits at keypoint idx of its observers, so this is also the number of landmarks. The
// expected error messages spell out the 6.
constexpr unsigned int num_keypoints = 6;

std::set<unsigned int> ids_of(const std::set<keyframe*>& keyfrms) {
    std::set<unsigned int> ids;
    for (const keyframe* keyfrm : keyfrms) {
        ids.insert(keyfrm->id);
    }
    return ids;
}

// keyframe id -> keypoint index, for comparing observations across two maps.
std::map<unsigned int, unsigned int> observation_ids(const landmark* lm) {
    std::map<unsigned int, unsigned int> ids;
    for (const auto& keyfrm_idx : lm->get_observations()) {
        ids[keyfrm_idx.first->id] = keyfrm_idx.second;
    }
    return ids;
}

// A map of keyframes 0, 2 and 10 (a chain of the spanning tree with a loop edge from 10 to 0)
// and landmarks seen by two or three of them, converted to the map file's two objects.
class MapDatabaseJson : public ::testing::Test {
protected:
    MapDatabaseJson() {
        for (const unsigned int id : {0u, 2u, 10u}) {
            keyframe* keyfrm =
                testing::make_keyframe(id, camera.get(), num_keypoints, &vocab, &bow_db, &map_db,
                                       Eigen::Vector3d(0.5 * id, 0.1, -0.2))
                    .release();
            // Replaces the rotation and keeps the translation. The angles are 0.1, 0.3 and 1.1 rad
            // for ids 0, 2 and 10; the +1 spares keyframe 0 the identity, which would hide a lost
            // rotation.
            Eigen::Matrix4d pose = keyfrm->get_cam_pose();
            pose.block<3, 3>(0, 0) =
                Eigen::AngleAxisd(0.1 * (id + 1), Eigen::Vector3d(1.0, 2.0, 3.0).normalized())
                    .toRotationMatrix();
            keyfrm->set_cam_pose(pose);
            map_db.add_keyframe(keyfrm);
            keyfrms[id] = keyfrm;
        }
        map_db.origin_keyframe = keyfrms[0];
        // Links are entered by hand at both ends: parent and child, and both directions of the
        // loop edge.
        keyfrms[2]->graph_node->set_spanning_parent(keyfrms[0]);
        keyfrms[0]->graph_node->add_spanning_child(keyfrms[2]);
        keyfrms[10]->graph_node->set_spanning_parent(keyfrms[2]);
        keyfrms[2]->graph_node->add_spanning_child(keyfrms[10]);
        keyfrms[10]->graph_node->add_loop_edge(keyfrms[0]);
        keyfrms[0]->graph_node->add_loop_edge(keyfrms[10]);

        for (unsigned int idx = 0; idx < num_keypoints; ++idx) {
            // Even landmarks have keyframe 0 as reference, odd ones keyframe 2. Both observe every
            // landmark, so a reference is also an observer.
            auto* lm = new landmark(Eigen::Vector3d(0.3 * idx, -0.2 * idx, 6.0 + idx),
                                    keyfrms[idx % 2 == 0 ? 0 : 2], &map_db);
            for (const unsigned int id : {0u, 2u, 10u}) {
                // Landmarks 0 and 3 stay out of keyframe 10, so keyframe 0 shares fewer landmarks
                // with 10 than with 2.
                if (id == 10 && idx % 3 == 0) {
                    continue;
                }
                keyfrms[id]->add_landmark(lm, idx);
                lm->add_observation(keyfrms[id], idx);
            }
            lm->compute_descriptor();
            lm->update_normal_and_depth();
            map_db.add_landmark(lm);
        }
        // Taken last, when links and observations are complete. Tests edit copies of the two
        // objects, never these.
        map_db.to_json(json_keyfrms, json_landmarks);
    }

    // Replaces the map with the decoded one.
    void load(const nlohmann::json& keyfrms_in, const nlohmann::json& landmarks_in) {
        // from_json demands this lock. When a decode throws, unwinding releases the mutex, so the
        // next load can take it. keyfrms is not refilled: after a load, use find_keyframe.
        std::unique_lock<std::mutex> lock(map_database::map_update_mutex);
        map_db.from_json(lock, &cam_db, &vocab, &bow_db, keyfrms_in, landmarks_in);
    }

    keyframe* find_keyframe(const unsigned int id) const {
        for (keyframe* keyfrm : map_db.get_all_keyframes()) {
            if (keyfrm->id == id) {
                return keyfrm;
            }
        }
        return nullptr;
    }

    // Declaration order matters: cam_db is built from camera and bow_db from vocab, and keyframes
    // are given pointers to several of these. map_db comes after them and is therefore destroyed
    // first.
    std::unique_ptr<camera::perspective> camera = testing::make_map_camera();
    camera_database cam_db{camera.get()};
    bow_vocabulary vocab;
    bow_database bow_db{&vocab};
    map_database map_db;
    std::map<unsigned int, keyframe*> keyfrms;
    // Keyed by the id in decimal: json_keyfrms["2"]["span_parent"] is the parent of keyframe 2.
    nlohmann::json json_keyfrms;
    nlohmann::json json_landmarks;
};

TEST_F(MapDatabaseJson, RoundTripRestoresTheMap) {
    std::map<unsigned int, Eigen::Matrix4d> poses;
    for (const auto& id_keyfrm : keyfrms) {
        poses[id_keyfrm.first] = id_keyfrm.second->get_cam_pose();
    }
    std::map<unsigned int, std::map<unsigned int, unsigned int>> observations;
    std::map<unsigned int, Eigen::Vector3d> positions;
    for (const landmark* lm : map_db.get_all_landmarks()) {
        observations[lm->id] = observation_ids(lm);
        positions[lm->id] = lm->get_pos_in_world();
    }
    EXPECT_EQ(json_keyfrms.size(), 3u);
    EXPECT_EQ(json_landmarks.size(), num_keypoints);

    load(json_keyfrms, json_landmarks);

    EXPECT_EQ(map_db.get_num_keyframes(), 3u);
    EXPECT_EQ(map_db.get_max_keyframe_id(), 10u);
    keyframe* origin = find_keyframe(0);
    ASSERT_NE(origin, nullptr);
    EXPECT_EQ(map_db.origin_keyframe, origin);
    for (const auto& id_pose : poses) {
        keyframe* keyfrm = find_keyframe(id_pose.first);
        ASSERT_NE(keyfrm, nullptr) << id_pose.first;
        EXPECT_TRUE(keyfrm->get_cam_pose().isApprox(id_pose.second, 1e-12)) << id_pose.first;
        // The file refers to the camera by name; equal pointers show that the name led to the
        // existing object, not to a copy.
        EXPECT_EQ(keyfrm->camera, camera.get());
        EXPECT_EQ(keyfrm->num_keypoints, num_keypoints);
    }
    EXPECT_EQ(origin->graph_node->get_spanning_parent(), nullptr);
    EXPECT_EQ(ids_of(origin->graph_node->get_spanning_children()), (std::set<unsigned int>{2}));
    EXPECT_EQ(find_keyframe(2)->graph_node->get_spanning_parent(), origin);
    EXPECT_EQ(find_keyframe(10)->graph_node->get_spanning_parent(), find_keyframe(2));
    EXPECT_EQ(ids_of(find_keyframe(10)->graph_node->get_loop_edges()), (std::set<unsigned int>{0}));
    // Covisibilities are recounted from the restored observations.
    EXPECT_EQ(origin->graph_node->get_weight(find_keyframe(2)), num_keypoints);
    // Keypoints 1, 2, 4 and 5: keyframe 10 has no landmark at 0 and 3.
    EXPECT_EQ(origin->graph_node->get_weight(find_keyframe(10)), 4u);

    ASSERT_EQ(map_db.get_num_landmarks(), num_keypoints);
    for (const landmark* lm : map_db.get_all_landmarks()) {
        EXPECT_EQ(observation_ids(lm), observations.at(lm->id)) << lm->id;
        EXPECT_TRUE(lm->get_pos_in_world().isApprox(positions.at(lm->id))) << lm->id;
        EXPECT_FALSE(lm->get_descriptor().empty());
        EXPECT_GT(lm->get_max_valid_distance(), 0.0f);
    }

    // The loop edge pins its keyframes.
    find_keyframe(10)->prepare_for_erasing();
    EXPECT_FALSE(find_keyframe(10)->will_be_erased());
}

TEST_F(MapDatabaseJson, EitherFormOfAMissingSpanningParentLoadsAsNone) {
    // 4294967295 is -1 as a 32-bit unsigned number. Both mean no parent, whereas any other id
    // without a keyframe, such as 77, is refused.
    for (const nlohmann::json& none : {nlohmann::json(4294967295u), nlohmann::json(-1)}) {
        nlohmann::json edited = json_keyfrms;
        edited["2"]["span_parent"] = none;
        load(edited, json_landmarks);
        // Keyframe 0 still lists 2 in its span_children, so the parent has to come from keyframe
        // 2's own field.
        EXPECT_EQ(find_keyframe(2)->graph_node->get_spanning_parent(), nullptr) << none;
        EXPECT_NE(find_keyframe(10)->graph_node->get_spanning_parent(), nullptr);
    }
}

TEST_F(MapDatabaseJson, UnknownOrEmptyLandmarkIdsLeaveTheKeypointWithoutLandmark) {
    nlohmann::json edited = json_keyfrms;
    // Slots whose landmarks have keyframe 0 as reference, which still observes them.
    edited["2"]["lm_ids"][0] = 12345;
    // An id that no landmark has is tolerated just like the -1 of an empty slot, while an unknown
    // keyframe id makes the load fail.
    edited["2"]["lm_ids"][2] = -1;
    load(edited, json_landmarks);
    keyframe* keyfrm = find_keyframe(2);
    EXPECT_EQ(keyfrm->get_landmark(0), nullptr);
    EXPECT_EQ(keyfrm->get_landmark(2), nullptr);
    ASSERT_NE(keyfrm->get_landmark(1), nullptr);
    // Keyframe 0 keeps the landmark of slot 2, but that landmark must not list keyframe 2:
    // observations follow the edited lm_ids.
    EXPECT_FALSE(find_keyframe(0)->get_landmark(2)->is_observed_in_keyframe(keyfrm));
}

// Each failure names the object and the field, whatever the container or JSON library said.
TEST_F(MapDatabaseJson, MalformedEntriesAreRejectedNamingTheObjectAndField) {
    struct test_case {
        std::string keyfrm_key;
        std::string key;
        nlohmann::json value;
        std::string message;
    };
    // Where the JSON library finds the error, the text after the field name is its own wording.
    // Two elements in "trans_cw", for instance, fail on reading index 2. The last case has one
    // element for 6 keypoints yet must report the absent 'pt', so elements are decoded before they
    // are counted.
    const std::vector<test_case> cases = {
        {"2", "keypts", nlohmann::json::array(),
         "keyframe 2: \"keypts\" has 0 elements for 6 keypoints"},
        {"2", "depths", nlohmann::json::array({-1.0}),
         "keyframe 2: \"depths\" has 1 elements for 6 keypoints"},
        {"2", "x_rights", std::vector<float>(num_keypoints + 1, -1.0f),
         "keyframe 2: \"x_rights\" has 7 elements for 6 keypoints"},
        {"2", "descs", nlohmann::json::array(),
         "keyframe 2: \"descs\" has 0 elements for 6 keypoints"},
        {"2", "lm_ids", nlohmann::json::array({-1}),
         "keyframe 2: \"lm_ids\" has 1 elements for 6 keypoints"},
        {"2", "cam", "no such camera",
         "keyframe 2: \"cam\": no camera is named \"no such camera\""},
        {"2", "span_parent", 77,
         "keyframe 2: \"span_parent\" names keyframe 77, which the file does not hold"},
        {"0", "span_children", nlohmann::json::array({77}),
         "keyframe 0: \"span_children\" names keyframe 77, which the file does not hold"},
        {"0", "loop_edges", nlohmann::json::array({77}),
         "keyframe 0: \"loop_edges\" names keyframe 77, which the file does not hold"},
        {"0", "trans_cw", nlohmann::json::array({1.0, 2.0}),
         "keyframe 0: \"trans_cw\": array index 2 is out of range"},
        {"0", "n_keypts", "six", "keyframe 0: \"n_keypts\": type must be number, but is string"},
        {"10", "ts", nlohmann::json::array({1.0}),
         "keyframe 10: \"ts\": type must be number, but is array"},
        {"10", "keypts", nlohmann::json::array({nlohmann::json::object()}),
         "keyframe 10: \"keypts\": key 'pt' not found"},
    };
    // Compares the whole text. A load that wrongly succeeds is recorded without ending the test,
    // so the remaining cases still run.
    const auto expect_refused = [this](const nlohmann::json& keyfrms_in,
                                       const nlohmann::json& landmarks_in,
                                       const std::string& message) {
        try {
            load(keyfrms_in, landmarks_in);
            ADD_FAILURE() << "no error, expected " << message;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), message);
        }
    };
    for (const auto& c : cases) {
        nlohmann::json edited = json_keyfrms;
        edited[c.keyfrm_key][c.key] = c.value;
        expect_refused(edited, json_landmarks, c.message);
    }

    nlohmann::json missing_key = json_keyfrms;
    missing_key["10"].erase("ts");
    expect_refused(missing_key, json_landmarks, "keyframe 10: \"ts\" is missing");

    // Keys are ids in the writer's form only.
    for (const std::string key : {"x1", "-1", "02", " 3", "3 ", "+3", "2147483648", ""}) {
        nlohmann::json bad_id = json_keyfrms;
        // The entry is a valid copy of keyframe 10, which leaves the key as the only defect.
        bad_id[key] = bad_id["10"];
        expect_refused(bad_id, json_landmarks,
                       "keyframe " + key + ": the key \"" + key +
                           "\" is not an id (decimal digits without sign or leading zeros, at "
                           "most 2147483647)");
    }

    nlohmann::json unknown_ref = json_landmarks;
    unknown_ref.begin().value()["ref_keyfrm"] = 77;
    expect_refused(json_keyfrms, unknown_ref,
                   "landmark " + unknown_ref.begin().key() +
                       ": \"ref_keyfrm\" names keyframe 77, which the file does not hold");
}

TEST_F(MapDatabaseJson, DecodingNeedsTheHeldMapUpdateLock) {
    std::unique_lock<std::mutex> not_held(map_database::map_update_mutex, std::defer_lock);
    EXPECT_THROW(map_db.from_json(not_held, &cam_db, &vocab, &bow_db, json_keyfrms, json_landmarks),
                 std::logic_error);
    // The refusal has to come before the old map is dropped.
    EXPECT_EQ(map_db.get_num_keyframes(), 3u);
}

TEST_F(MapDatabaseJson, KeyframesNamingADecodedCameraUseIt) {
    // Makes a second camera from the first one's JSON, with another fx. It must be in cam_db
    // before the load, because "cam" is looked up there and an unknown name is an error.
    nlohmann::json json_cameras = {{"old cam", camera->to_json()}};
    json_cameras["old cam"]["fx"] = 400.0;
    cam_db.from_json(json_cameras);
    nlohmann::json edited = json_keyfrms;
    edited["10"]["cam"] = "old cam";
    load(edited, json_landmarks);
    EXPECT_EQ(find_keyframe(10)->camera, cam_db.get_camera("old cam"));
    EXPECT_EQ(find_keyframe(2)->camera, camera.get());
}

}  // namespace
}  // namespace data
}  // namespace kestrel
