#include "kestrel/optimize/local_bundle_adjuster.h"

#include <atomic>
#include <chrono>
#include <cmath>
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

TEST_F(local_bundle_adjuster_test, a_stop_raised_while_it_runs_ends_it_early) {
    // The same problem in full, then with the flag raised right after the start.
    bundle_adjustment_map full_map(scene_, 0.002, 0.01, 0.1, 8);
    for (auto* keyfrm : full_map.keyfrms) {
        keyfrm->graph_node->update_connections();
    }
    full_map.keyfrms[15]->graph_node->update_connections();
    map_.keyfrms[15]->graph_node->update_connections();
    const auto full_start = std::chrono::steady_clock::now();
    local_bundle_adjuster(5, 10).optimize(full_map.keyfrms[15]);
    const auto full_time = std::chrono::steady_clock::now() - full_start;

    std::atomic<bool> stop{false};
    const auto start = std::chrono::steady_clock::now();
    std::thread raiser([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stop = true;
    });
    local_bundle_adjuster(5, 10).optimize(map_.keyfrms[15], &stop);
    const auto stopped_time = std::chrono::steady_clock::now() - start;
    raiser.join();
    EXPECT_LT(stopped_time, full_time / 2);
}

}  // namespace
}  // namespace optimize
}  // namespace kestrel
