#include "kestrel/optimize/global_bundle_adjuster.h"

#include <atomic>

#include <gtest/gtest.h>

#include "tests/support/bundle_adjustment_map.h"

namespace kestrel {
namespace optimize {
namespace {

using testing::bundle_adjustment_map;
using testing::make_optimization_scene;

class global_bundle_adjuster_test : public ::testing::Test {
protected:
    const testing::optimization_scene scene_ = make_optimization_scene(5, 200, 0.5, 0.1, 21);
    bundle_adjustment_map map_{scene_, 0.01, 0.03, 0.1, 6};

    std::vector<Eigen::Matrix4d> poses() const {
        std::vector<Eigen::Matrix4d> poses;
        for (const auto* keyfrm : map_.keyfrms) {
            poses.push_back(keyfrm->get_cam_pose());
        }
        return poses;
    }
    std::vector<Eigen::Vector3d> positions() const {
        std::vector<Eigen::Vector3d> positions;
        for (const auto* lm : map_.lms) {
            positions.push_back(lm->get_pos_in_world());
        }
        return positions;
    }
};

TEST_F(global_bundle_adjuster_test, lead_zero_moves_all_but_the_origin_and_reduces_the_error) {
    const auto poses_before = poses();
    const double rms_before = map_.inlier_rms_error();
    global_bundle_adjuster(&map_.map_db, 10, true).optimize(0);

    const auto poses_after = poses();
    EXPECT_EQ(poses_after[0], poses_before[0]);
    for (size_t i = 1; i < poses_after.size(); ++i) {
        EXPECT_NE(poses_after[i], poses_before[i]);
    }
    // From 15 px to the level that the noise and the outliers' bounded pull leave.
    EXPECT_LT(map_.inlier_rms_error(), 2.0);
    EXPECT_LT(map_.inlier_rms_error(), 0.15 * rms_before);
    // Normals and distance ranges follow the new positions.
    const auto* lm = map_.lms[0];
    const double distance =
        (lm->get_pos_in_world() - lm->get_ref_keyframe()->get_cam_center()).norm();
    EXPECT_LE(lm->get_min_valid_distance(), distance);
    EXPECT_GE(lm->get_max_valid_distance(), distance);
}

TEST_F(global_bundle_adjuster_test, another_lead_writes_only_the_after_loop_fields) {
    const auto poses_before = poses();
    const auto positions_before = positions();
    global_bundle_adjuster(&map_.map_db, 10, false).optimize(7);

    EXPECT_EQ(poses(), poses_before);
    EXPECT_EQ(positions(), positions_before);
    for (const auto* keyfrm : map_.keyfrms) {
        EXPECT_EQ(keyfrm->loop_BA_keyframe_id, 7u);
    }
    EXPECT_EQ(map_.keyfrms[0]->cam_pose_cw_after_loop_BA, poses_before[0]);
    EXPECT_NE(map_.keyfrms[3]->cam_pose_cw_after_loop_BA, poses_before[3]);
    for (const auto* lm : map_.lms) {
        EXPECT_EQ(lm->loop_BA_keyframe_id, 7u);
    }
}

TEST_F(global_bundle_adjuster_test, raised_stop_flag_leaves_the_map_unchanged) {
    const auto poses_before = poses();
    const auto positions_before = positions();
    std::atomic<bool> stop{true};
    global_bundle_adjuster(&map_.map_db, 10, true).optimize(0, &stop);
    global_bundle_adjuster(&map_.map_db, 10, true).optimize(5, &stop);
    EXPECT_EQ(poses(), poses_before);
    EXPECT_EQ(positions(), positions_before);
    for (const auto* keyfrm : map_.keyfrms) {
        EXPECT_EQ(keyfrm->loop_BA_keyframe_id, 0u);
    }
}

// Without kernels the result is the least-squares optimum in which each observation counts with
// the inverse sigma squared of its keypoint's level: keypoints on four levels (weights 1 to
// 1 / 1.2^6) and a pixel of noise make that optimum differ from the unweighted one, and each
// landmark ends where the gradient of the weighted cost in its position vanishes.
TEST(global_bundle_adjuster, observations_count_with_the_inverse_sigma_squared_of_their_level) {
    const auto scene = make_optimization_scene(5, 200, 1.0, 0.0, 23);
    bundle_adjustment_map map(scene, 0.01, 0.03, 0.1, 4, 4);
    double start = 0.0;
    for (const auto* lm : map.lms) {
        start += map.reprojection_gradient(*lm, lm->get_observations()).norm();
    }

    global_bundle_adjuster(&map.map_db, 20, false).optimize(0);

    double weighted = 0.0;
    double unweighted = 0.0;
    for (const auto* lm : map.lms) {
        weighted += map.reprojection_gradient(*lm, lm->get_observations()).norm();
        unweighted += map.reprojection_gradient(*lm, lm->get_observations(), 0.0, false).norm();
    }
    EXPECT_LT(weighted, 1e-5 * start);
    EXPECT_GT(unweighted, 100.0 * weighted);
}

TEST(global_bundle_adjuster, landmark_without_observers_and_erased_landmarks_are_left_alone) {
    const auto scene = make_optimization_scene(3, 30, 0.5, 0.0, 4);
    bundle_adjustment_map map(scene, 0.01, 0.03, 0.1, 2);
    // A landmark that no keyframe observes gets no edge.
    auto* lonely =
        new data::landmark(1000, 0, Eigen::Vector3d(1, 2, 9), map.keyfrms[0], 1, 1, &map.map_db);
    map.map_db.add_landmark(lonely);
    data::landmark* erased = map.lms[3];
    const Eigen::Vector3d erased_pos = erased->get_pos_in_world();
    erased->prepare_for_erasing();

    global_bundle_adjuster(&map.map_db, 5, true).optimize(4);
    EXPECT_EQ(lonely->loop_BA_keyframe_id, 0u);
    EXPECT_EQ(erased->loop_BA_keyframe_id, 0u);
    EXPECT_EQ(erased->get_pos_in_world(), erased_pos);
    EXPECT_EQ(map.lms[4]->loop_BA_keyframe_id, 4u);
}

}  // namespace
}  // namespace optimize
}  // namespace kestrel
