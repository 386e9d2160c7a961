// One keyframe through the mapping thread, on a map made from the synthetic scene's truth.
#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/data/graph_node.h"
#include "kestrel/global_optimization_module.h"
#include "kestrel/mapping_module.h"
#include "tests/support/captured_log.h"
#include "tests/support/local_map_scene.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;

template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout = 10000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Three keyframes 20 cm apart on the sideways path with landmarks for every other point they
// share, and a fourth keyframe, as the keyframe inserter hands it over: linked to the landmarks
// it tracked, which do not know it yet; the other points it sees are free keypoints.
class local_mapping_test : public ::testing::Test {
protected:
    void SetUp() override { mapper.set_global_optimization_module(&global_optimizer); }

    // `num_keyfrms` keyframes in the map before the new one.
    void build(const unsigned int num_keyfrms) {
        map.sample_points(map.sideways_pose(30), 400, 21);
        for (unsigned int i = 0; i < num_keyfrms; ++i) {
            map.add_keyframe(map.sideways_pose(20 * i));
        }
        for (std::size_t point = 0; point < map.points.size(); point += 2) {
            unsigned int num_observers = 0;
            for (const auto* keyfrm : map.keyfrms) {
                num_observers += 0 <= map.keypoint_of(keyfrm, point) ? 1 : 0;
            }
            if (std::min(2u, num_keyfrms) <= num_observers) {
                tracked_lms.push_back(map.add_landmark(point, map.keyfrms));
            }
        }
        map.connect_keyframes();

        new_keyfrm = map.add_keyframe(map.sideways_pose(20 * num_keyfrms));
        // The map database takes the keyframe when the mapping module registers it.
        map.map_db.erase_keyframe(new_keyfrm);
        for (auto* lm : tracked_lms) {
            const std::size_t point = point_of(lm);
            const int idx = map.keypoint_of(new_keyfrm, point);
            if (0 <= idx) {
                new_keyfrm->add_landmark(lm, static_cast<unsigned int>(idx));
            }
        }
    }

    void TearDown() override {
        if (thread.joinable()) {
            mapper.request_terminate();
            thread.join();
        }
    }

    std::size_t point_of(const data::landmark* lm) const {
        for (std::size_t point = 0; point < map.points.size(); ++point) {
            if (map.points[point] == lm->get_pos_in_world()) {
                return point;
            }
        }
        return map.points.size();
    }

    void map_new_keyframe() {
        thread = std::thread([this] { mapper.run(); });
        mapper.queue_keyframe(new_keyfrm);
        ASSERT_TRUE(
            eventually([this] { return global_optimizer.get_num_queued_keyframes() == 1; }));
        mapper.request_terminate();
        thread.join();
    }

    testing::captured_log log;
    testing::local_map_scene map;
    std::vector<data::landmark*> tracked_lms;
    data::keyframe* new_keyfrm = nullptr;
    mapping_module mapper{&map.map_db, true};
    global_optimization_module global_optimizer{&map.map_db, nullptr, nullptr, false};
    std::thread thread;
};

TEST_F(local_mapping_test, a_mapped_keyframe_observes_its_landmarks_and_triangulates_new_ones) {
    build(3);
    const Eigen::Matrix4d pose_before = new_keyfrm->get_cam_pose();
    const unsigned int num_lms_before = map.map_db.get_num_landmarks();
    const auto num_tracked = new_keyfrm->get_num_tracked_landmarks(0);
    ASSERT_GT(num_tracked, 50u);

    map_new_keyframe();

    // Registered in the map and in the graph, and handed on to loop detection.
    EXPECT_EQ(map.map_db.get_num_keyframes(), 4u);
    EXPECT_EQ(mapper.get_current_keyframe(), new_keyfrm);
    EXPECT_FALSE(new_keyfrm->graph_node->get_covisibilities().empty());

    unsigned int num_observed = 0;
    unsigned int num_new = 0;
    const auto lms = new_keyfrm->get_landmarks();
    for (unsigned int idx = 0; idx < lms.size(); ++idx) {
        auto* lm = lms[idx];
        if (!lm || lm->will_be_erased()) {
            continue;
        }
        EXPECT_EQ(lm->get_index_in_keyframe(new_keyfrm), static_cast<int>(idx));
        ++num_observed;
        if (std::find(tracked_lms.begin(), tracked_lms.end(), lm) == tracked_lms.end()) {
            // A new landmark where the keypoint's point truly is.
            ++num_new;
            const Eigen::Vector3d pos_w = lm->get_pos_in_world();
            std::size_t point = 0;
            while (point < map.points.size() &&
                   map.keypoint_of(new_keyfrm, point) != static_cast<int>(idx)) {
                ++point;
            }
            ASSERT_LT(point, map.points.size());
            EXPECT_LT((pos_w - map.points[point]).norm(), 1e-2) << idx;
            EXPECT_GE(lm->get_num_observations(), 2u);
        }
    }
    EXPECT_GE(num_observed, num_tracked);
    EXPECT_GT(num_new, 50u);
    EXPECT_EQ(map.map_db.get_num_landmarks(), num_lms_before + num_new);
    // With four keyframes the local bundle adjustment ran (and moved the pose by round-off).
    EXPECT_NE(new_keyfrm->get_cam_pose(), pose_before);
}

TEST_F(local_mapping_test, the_second_keyframe_of_a_map_gets_landmarks_but_no_bundle_adjustment) {
    build(1);
    const Eigen::Matrix4d pose_before = new_keyfrm->get_cam_pose();
    const unsigned int num_lms_before = map.map_db.get_num_landmarks();

    map_new_keyframe();

    EXPECT_EQ(map.map_db.get_num_keyframes(), 2u);
    EXPECT_GT(map.map_db.get_num_landmarks(), num_lms_before + 50);
    EXPECT_EQ(new_keyfrm->get_cam_pose(), pose_before);
    // Nothing was culled: the map's origin and the new keyframe stay.
    EXPECT_FALSE(map.keyfrms[0]->will_be_erased());
    EXPECT_FALSE(new_keyfrm->will_be_erased());
}

}  // namespace
}  // namespace kestrel
