#include "kestrel/optimize/local_bundle_adjuster.h"

#include <atomic>
#include <cmath>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/data/graph_node.h"
#include "tests/support/bundle_adjustment_map.h"

namespace kestrel {
namespace optimize {
namespace {

using testing::bundle_adjustment_map;
using testing::make_optimization_scene;

// Twenty keyframes 1 m apart along a line, each landmark seen by the six to eight keyframes
// whose image it falls into, 5 % of the observations gross outliers. Around a keyframe in the
// middle the covisible keyframes are local and the farther ones that share a few landmarks are
// fixed.
class local_bundle_adjuster_test : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto* keyfrm : map_.keyfrms) {
            keyfrm->graph_node->update_connections();
        }
    }

    // The keyframe's strong covisibilities (later reverse connections add the weak ones too).
    std::set<unsigned int> local_keyframe_ids(data::keyframe* cur_keyfrm) const {
        cur_keyfrm->graph_node->update_connections();
        std::set<unsigned int> ids{cur_keyfrm->id};
        for (const auto* keyfrm : cur_keyfrm->graph_node->get_covisibilities()) {
            ids.insert(keyfrm->id);
        }
        return ids;
    }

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

    unsigned int num_linked_observations() const {
        unsigned int num = 0;
        for (const auto* keyfrm : map_.keyfrms) {
            num += keyfrm->get_num_tracked_landmarks(0);
        }
        return num;
    }

    // RMS reprojection error of the inlier observations made by the given keyframes.
    double inlier_rms_error(const std::set<unsigned int>& keyfrm_ids) const {
        double sum_sq = 0.0;
        unsigned int count = 0;
        for (const auto& obs : scene_.observations) {
            if (obs.is_outlier || !keyfrm_ids.count(obs.pose_idx)) {
                continue;
            }
            const Eigen::Matrix4d pose = map_.keyfrms[obs.pose_idx]->get_cam_pose();
            const util::se3quat pose_cw(Eigen::Matrix3d(pose.block<3, 3>(0, 0)),
                                        Eigen::Vector3d(pose.block<3, 1>(0, 3)));
            const Eigen::Vector2d reproj =
                testing::project_scene_point(pose_cw, map_.lms[obs.point_idx]->get_pos_in_world());
            sum_sq += (reproj - obs.measurement).squaredNorm();
            ++count;
        }
        return std::sqrt(sum_sq / count);
    }

    const testing::optimization_scene scene_ =
        make_optimization_scene(30, 1000, 0.5, 0.05, 31, 1.0, 18.0);
    bundle_adjustment_map map_{scene_, 0.002, 0.01, 0.1, 8};
};

TEST_F(local_bundle_adjuster_test,
       moves_the_local_keyframes_and_keeps_the_fixed_ones_bit_identical) {
    data::keyframe* cur_keyfrm = map_.keyfrms[15];
    const auto local_ids = local_keyframe_ids(cur_keyfrm);
    ASSERT_LE(local_ids.size(), 24u);
    // Keyframes outside the neighbourhood that see its landmarks enter as fixed vertices.
    std::set<unsigned int> fixed_ids;
    for (const auto& obs : scene_.observations) {
        if (local_ids.count(obs.pose_idx)) {
            for (const auto& keyfrm_and_idx : map_.lms[obs.point_idx]->get_observations()) {
                if (!local_ids.count(keyfrm_and_idx.first->id)) {
                    fixed_ids.insert(keyfrm_and_idx.first->id);
                }
            }
        }
    }
    ASSERT_GE(fixed_ids.size(), 4u);
    const auto poses_before = poses();
    const double rms_before = inlier_rms_error(local_ids);

    local_bundle_adjuster(5, 10).optimize(cur_keyfrm);

    const auto poses_after = poses();
    for (unsigned int id = 0; id < poses_after.size(); ++id) {
        if (local_ids.count(id)) {
            EXPECT_NE(poses_after[id], poses_before[id]) << id;
        } else {
            EXPECT_EQ(poses_after[id], poses_before[id]) << id;
        }
    }
    EXPECT_LT(inlier_rms_error(local_ids), 0.3 * rms_before);

    // The gross outliers of the local keyframes are unlinked; nearly every inlier stays.
    unsigned int num_outliers = 0;
    unsigned int num_outliers_kept = 0;
    unsigned int num_inliers = 0;
    unsigned int num_inliers_kept = 0;
    for (const auto& obs : scene_.observations) {
        if (!local_ids.count(obs.pose_idx)) {
            continue;
        }
        const bool kept =
            map_.lms[obs.point_idx]->is_observed_in_keyframe(map_.keyfrms[obs.pose_idx]);
        (obs.is_outlier ? num_outliers : num_inliers) += 1;
        (obs.is_outlier ? num_outliers_kept : num_inliers_kept) += kept ? 1 : 0;
    }
    ASSERT_GT(num_outliers, 50u);
    EXPECT_LT(num_outliers_kept, num_outliers / 20);
    EXPECT_GT(num_inliers_kept, 97 * num_inliers / 100);
}

// The second pass runs without kernels, each observation counting with the inverse sigma squared
// of its keypoint's level. With no first-pass iterations, its observations are those within the
// bound at the start, here the truth: 1.2 pixels of noise on keypoints of four levels then leave
// errors beyond the Huber delta among them at the end, so the weighted least-squares optimum
// differs from both the robust and the unweighted one, and each local landmark ends where the
// gradient of the weighted cost over those observations vanishes.
TEST(local_bundle_adjuster, the_second_pass_ends_at_the_level_weighted_least_squares_optimum) {
    const auto scene = make_optimization_scene(30, 1000, 1.2, 0.05, 33, 1.0, 18.0);
    bundle_adjustment_map map(scene, 0.0, 0.0, 0.0, 9, 4);
    for (auto* keyfrm : map.keyfrms) {
        keyfrm->graph_node->update_connections();
    }
    data::keyframe* cur_keyfrm = map.keyfrms[15];
    std::set<data::keyframe*> local_keyfrms{cur_keyfrm};
    for (auto* keyfrm : cur_keyfrm->graph_node->get_covisibilities()) {
        local_keyfrms.insert(keyfrm);
    }
    // The observations of the second pass, per local landmark.
    std::map<data::landmark*, std::map<data::keyframe*, unsigned int>> second_pass;
    for (auto* keyfrm : local_keyfrms) {
        for (auto* lm : keyfrm->get_landmarks()) {
            if (!lm || second_pass.count(lm)) {
                continue;
            }
            auto& observations = second_pass[lm];
            for (const auto& keyfrm_and_idx : lm->get_observations()) {
                if (bundle_adjustment_map::scaled_squared_error(
                        *keyfrm_and_idx.first, keyfrm_and_idx.second, lm->get_pos_in_world()) <=
                    5.99146f) {
                    observations.insert(keyfrm_and_idx);
                }
            }
        }
    }
    ASSERT_GT(second_pass.size(), 300u);

    local_bundle_adjuster(0, 10).optimize(cur_keyfrm);

    constexpr double huber_delta = 2.4477458;
    double weighted = 0.0;
    double robust = 0.0;
    double unweighted = 0.0;
    for (const auto& lm_and_observations : second_pass) {
        const auto& lm = *lm_and_observations.first;
        const auto& observations = lm_and_observations.second;
        weighted += bundle_adjustment_map::reprojection_gradient(lm, observations).norm();
        robust +=
            bundle_adjustment_map::reprojection_gradient(lm, observations, huber_delta).norm();
        unweighted +=
            bundle_adjustment_map::reprojection_gradient(lm, observations, 0.0, false).norm();
    }
    EXPECT_LT(weighted, 1e-3);
    EXPECT_GT(robust, 100.0 * weighted);
    EXPECT_GT(unweighted, 100.0 * weighted);
}

// An observation of a point behind the camera is an outlier however small its image error: a
// keyframe placed beyond a local landmark, looking the same way, holds a keypoint exactly where
// the pinhole formula puts the landmark (at negative depth); the adjustment unlinks it and keeps
// the landmark's other observations.
TEST_F(local_bundle_adjuster_test, an_observation_behind_the_camera_is_unlinked) {
    data::keyframe* cur_keyfrm = map_.keyfrms[15];
    // Adjusted once first, so that the landmark stays where it is in the second run.
    local_bundle_adjuster(5, 10).optimize(cur_keyfrm);
    data::landmark* lm = nullptr;
    for (auto* candidate : cur_keyfrm->get_landmarks()) {
        if (candidate && 3 <= candidate->get_num_observations()) {
            lm = candidate;
            break;
        }
    }
    ASSERT_NE(lm, nullptr);
    const Eigen::Matrix4d pose = cur_keyfrm->get_cam_pose();
    const Eigen::Vector3d pos_c =
        pose.block<3, 3>(0, 0) * lm->get_pos_in_world() + pose.block<3, 1>(0, 3);
    ASSERT_GT(pos_c.z(), 0.0);
    // Twice the depth further along the optical axis: the landmark is at (x, y, -z) there.
    const util::se3quat beyond(
        Eigen::Matrix3d(pose.block<3, 3>(0, 0)),
        Eigen::Vector3d(pose.block<3, 1>(0, 3) - Eigen::Vector3d(0.0, 0.0, 2.0 * pos_c.z())));
    const Eigen::Vector2d behind = testing::project_scene_point(beyond, lm->get_pos_in_world());
    data::keyframe* behind_keyfrm = map_.add_keyframe(
        beyond, {cv::KeyPoint(static_cast<float>(behind(0)), static_cast<float>(behind(1)), 31.0f,
                              0.0f, 0.0f, 0)});
    lm->add_observation(behind_keyfrm, 0);
    behind_keyfrm->add_landmark(lm, 0);

    local_bundle_adjuster(5, 10).optimize(cur_keyfrm);
    // The landmark hardly moves: the image error there stays far below the bound.
    ASSERT_LT(
        bundle_adjustment_map::scaled_squared_error(*behind_keyfrm, 0, lm->get_pos_in_world()),
        0.1);

    EXPECT_FALSE(lm->is_observed_in_keyframe(behind_keyfrm));
    EXPECT_EQ(behind_keyfrm->get_landmark(0), nullptr);
    EXPECT_TRUE(lm->is_observed_in_keyframe(cur_keyfrm));
}

TEST_F(local_bundle_adjuster_test, the_origin_keyframe_stays_where_it_is) {
    data::keyframe* cur_keyfrm = map_.keyfrms[1];
    ASSERT_TRUE(local_keyframe_ids(cur_keyfrm).count(0));
    const auto poses_before = poses();
    local_bundle_adjuster(5, 10).optimize(cur_keyfrm);
    EXPECT_EQ(map_.keyfrms[0]->get_cam_pose(), poses_before[0]);
    EXPECT_NE(map_.keyfrms[1]->get_cam_pose(), poses_before[1]);
}

TEST_F(local_bundle_adjuster_test, a_stop_raised_before_the_call_leaves_the_map_untouched) {
    const auto poses_before = poses();
    const auto positions_before = positions();
    const unsigned int num_obs_before = num_linked_observations();
    local_keyframe_ids(map_.keyfrms[15]);
    const std::atomic<bool> stop{true};
    local_bundle_adjuster(5, 10).optimize(map_.keyfrms[15], &stop);
    EXPECT_EQ(poses(), poses_before);
    EXPECT_EQ(positions(), positions_before);
    EXPECT_EQ(num_linked_observations(), num_obs_before);
}

// A stop raised from another thread at any moment of the run (before it, during the first pass
// or during the second) leaves a consistent map: keyframes outside the neighbourhood and the
// origin bit-identical, every estimate finite and the inlier error no larger than at the start.
// How early the run ends is a matter of timing and is not asserted.
TEST_F(local_bundle_adjuster_test, a_stop_raised_while_it_runs_leaves_a_consistent_map) {
    data::keyframe* cur_keyfrm = map_.keyfrms[15];
    const auto local_ids = local_keyframe_ids(cur_keyfrm);
    const auto poses_before = poses();
    const double rms_before = inlier_rms_error(local_ids);

    std::atomic<bool> stop{false};
    std::thread raiser([&stop] { stop = true; });
    local_bundle_adjuster(5, 10).optimize(cur_keyfrm, &stop);
    raiser.join();

    const auto poses_after = poses();
    for (unsigned int id = 0; id < poses_after.size(); ++id) {
        EXPECT_TRUE(poses_after[id].allFinite()) << id;
        if (id == 0 || !local_ids.count(id)) {
            EXPECT_EQ(poses_after[id], poses_before[id]) << id;
        }
    }
    for (const auto& pos_w : positions()) {
        EXPECT_TRUE(pos_w.allFinite());
    }
    EXPECT_LE(inlier_rms_error(local_ids), rms_before);
}

}  // namespace
}  // namespace optimize
}  // namespace kestrel
