#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/data/graph_node.h"
#include "kestrel/optimize/graph_optimizer.h"
#include "tests/support/keyframe_ring.h"

namespace kestrel {
namespace optimize {
namespace {

using testing::keyframe_ring;

// The camera-frame position of a landmark in a keyframe.
Eigen::Vector3d in_camera(const data::keyframe* keyfrm, const data::landmark* lm) {
    return keyfrm->get_rotation() * lm->get_pos_in_world() + keyfrm->get_translation();
}

TEST(graph_optimizer, closes_a_drifted_loop_with_the_loop_keyframe_fixed) {
    for (const bool fix_scale : {false, true}) {
        SCOPED_TRACE(fix_scale);
        keyframe_ring ring(40, 3);
        data::keyframe* loop_keyfrm = ring.keyfrms.front();
        data::keyframe* curr_keyfrm = ring.keyfrms.back();
        const Eigen::Matrix4d loop_pose = loop_keyfrm->get_cam_pose();
        const double error_before = ring.mean_center_error();
        ASSERT_GT(error_before, 0.1);
        // The loop keyframes are not covisible: the loop connection is an edge all the same.
        ASSERT_EQ(curr_keyfrm->graph_node->get_weight(loop_keyfrm), 0u);

        graph_optimizer(&ring.map_db, fix_scale)
            .optimize(loop_keyfrm, curr_keyfrm, ring.non_corrected_sim3s(), ring.corrected_sim3s(),
                      {{curr_keyfrm, {loop_keyfrm}}});

        EXPECT_EQ(loop_keyfrm->get_cam_pose(), loop_pose);
        EXPECT_LT(ring.mean_center_error(), 0.35 * error_before);
        EXPECT_LT(
            (curr_keyfrm->get_cam_center() - ring.true_poses_cw.back().inverse().translation())
                .norm(),
            0.05);
        // A rigid pose comes back, the scale divided out of the translation.
        const Eigen::Matrix3d rot = curr_keyfrm->get_rotation();
        EXPECT_LT((rot * rot.transpose() - Eigen::Matrix3d::Identity()).norm(), 1e-9);
    }
}

// Another new connection than the loop itself needs a covisibility weight of at least 100: with
// 99 the correction of keyframe K - 1 onto the loop keyframe is no edge and nothing moves.
TEST(graph_optimizer, other_new_connections_need_a_weight_of_one_hundred) {
    for (const unsigned int weight : {99u, 100u}) {
        SCOPED_TRACE(weight);
        keyframe_ring ring(30, 4);
        data::keyframe* loop_keyfrm = ring.keyfrms.front();
        data::keyframe* connected = ring.keyfrms[ring.keyfrms.size() - 2];
        connected->graph_node->add_connection(loop_keyfrm, weight);
        const double error_before = ring.mean_center_error();
        const keyframe_sim3_map corrected{
            {connected,
             util::sim3(ring.true_poses_cw[ring.keyfrms.size() - 2].rotation(),
                        ring.true_poses_cw[ring.keyfrms.size() - 2].translation(), 1.0)}};

        const keyframe_sim3_map non_corrected{
            {connected, util::sim3(connected->get_rotation(), connected->get_translation(), 1.0)}};

        graph_optimizer(&ring.map_db, true)
            .optimize(loop_keyfrm, ring.keyfrms.back(), non_corrected, corrected,
                      {{connected, {loop_keyfrm}}});

        if (weight < graph_optimizer::min_weight) {
            // The corrected keyframe alone disagrees with its neighbours, so it goes back.
            EXPECT_NEAR(ring.mean_center_error(), error_before, 1e-4);
        } else {
            EXPECT_LT(ring.mean_center_error(), 0.5 * error_before);
        }
    }
}

// A covisibility of the current keyframe with an older keyframe is an essential-graph edge from
// a weight of 100 on, which holds the two at their drifted relative pose: with 99 the result is
// that of the ring without the covisibility.
TEST(graph_optimizer, covisibilities_need_a_weight_of_one_hundred) {
    const auto run = [](const unsigned int extra_weight) {
        keyframe_ring ring(30, 6);
        data::keyframe* loop_keyfrm = ring.keyfrms.front();
        data::keyframe* curr_keyfrm = ring.keyfrms.back();
        data::keyframe* older = ring.keyfrms[20];
        if (extra_weight != 0) {
            curr_keyfrm->graph_node->add_connection(older, extra_weight);
            older->graph_node->add_connection(curr_keyfrm, extra_weight);
        }
        graph_optimizer(&ring.map_db, false)
            .optimize(loop_keyfrm, curr_keyfrm, ring.non_corrected_sim3s(), ring.corrected_sim3s(),
                      {{curr_keyfrm, {loop_keyfrm}}});
        std::vector<Eigen::Matrix4d, Eigen::aligned_allocator<Eigen::Matrix4d>> poses;
        for (const data::keyframe* keyfrm : ring.keyfrms) {
            poses.push_back(keyfrm->get_cam_pose());
        }
        return poses;
    };
    const auto without = run(0);
    const auto with_99 = run(99);
    const auto with_100 = run(100);
    double diff_99 = 0.0;
    double diff_100 = 0.0;
    for (size_t i = 0; i < without.size(); ++i) {
        diff_99 += (with_99[i] - without[i]).norm();
        diff_100 += (with_100[i] - without[i]).norm();
    }
    EXPECT_LT(diff_99, 1e-9);
    EXPECT_GT(diff_100, 1e-3);
}

// Landmarks move with their reference keyframe, or with the keyframe that fused them in this
// correction; with the scale fixed they keep their place in that keyframe's camera.
TEST(graph_optimizer, landmarks_follow_the_keyframe_they_belong_to) {
    keyframe_ring ring(30, 5);
    data::keyframe* loop_keyfrm = ring.keyfrms.front();
    data::keyframe* curr_keyfrm = ring.keyfrms.back();
    data::landmark* plain = ring.lms[20];
    data::landmark* fused = ring.lms[10];
    fused->loop_fusion_keyframe_id = curr_keyfrm->id;
    fused->loop_fusion_ref_keyframe_id = 25;
    data::landmark* fused_earlier = ring.lms[12];
    fused_earlier->loop_fusion_keyframe_id = 7;
    fused_earlier->loop_fusion_ref_keyframe_id = 25;

    const Eigen::Vector3d plain_in_ref = in_camera(ring.keyfrms[20], plain);
    const Eigen::Vector3d fused_in_25 = in_camera(ring.keyfrms[25], fused);
    const Eigen::Vector3d fused_earlier_in_ref = in_camera(ring.keyfrms[12], fused_earlier);

    graph_optimizer(&ring.map_db, true)
        .optimize(loop_keyfrm, curr_keyfrm, ring.non_corrected_sim3s(), ring.corrected_sim3s(),
                  {{curr_keyfrm, {loop_keyfrm}}});

    EXPECT_LT((in_camera(ring.keyfrms[20], plain) - plain_in_ref).norm(), 1e-9);
    EXPECT_LT((in_camera(ring.keyfrms[25], fused) - fused_in_25).norm(), 1e-9);
    EXPECT_GT((in_camera(ring.keyfrms[10], fused) - Eigen::Vector3d(0.0, 0.0, 3.0)).norm(), 1e-3);
    EXPECT_LT((in_camera(ring.keyfrms[12], fused_earlier) - fused_earlier_in_ref).norm(), 1e-9);
}

// The poses of the ring's keyframes after closing its loop, the last keyframe onto the first,
// with `prepare` applied to the ring first.
template <typename Prepare>
std::vector<Eigen::Matrix4d, Eigen::aligned_allocator<Eigen::Matrix4d>> poses_after_closing(
    const unsigned int seed, const Prepare& prepare) {
    keyframe_ring ring(30, seed);
    prepare(ring);
    data::keyframe* curr_keyfrm = ring.keyfrms.back();
    graph_optimizer(&ring.map_db, false)
        .optimize(ring.keyfrms.front(), curr_keyfrm, ring.non_corrected_sim3s(),
                  ring.corrected_sim3s(), {{curr_keyfrm, {ring.keyfrms.front()}}});
    std::vector<Eigen::Matrix4d, Eigen::aligned_allocator<Eigen::Matrix4d>> poses;
    for (const data::keyframe* keyfrm : ring.keyfrms) {
        poses.push_back(keyfrm->get_cam_pose());
    }
    return poses;
}

double pose_difference(
    const std::vector<Eigen::Matrix4d, Eigen::aligned_allocator<Eigen::Matrix4d>>& a,
    const std::vector<Eigen::Matrix4d, Eigen::aligned_allocator<Eigen::Matrix4d>>& b) {
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        sum += (a[i] - b[i]).norm();
    }
    return sum;
}

// The essential graph's edges as each keyframe adds them: a loop edge of an earlier loop
// (keyframes 22 and 8, never covisible) holds the two at their drifted relative pose; a keyframe
// whose spanning parent is newer (keyframe 15 under 17) adds no edge of its own, so the result
// is that of the keyframe without a parent; an ordinary ring is the reference of both.
TEST(graph_optimizer, loop_edges_count_and_a_keyframe_under_a_newer_parent_adds_nothing) {
    const auto plain = poses_after_closing(7, [](keyframe_ring&) {});
    const auto with_loop_edge = poses_after_closing(7, [](keyframe_ring& ring) {
        ring.keyfrms[22]->graph_node->add_loop_edge(ring.keyfrms[8]);
        ring.keyfrms[8]->graph_node->add_loop_edge(ring.keyfrms[22]);
    });
    EXPECT_GT(pose_difference(with_loop_edge, plain), 1e-3);

    // Keyframe 15 leaves its parent 14 for keyframe 17 or for none. (Keyframe 17 does not enter
    // it among its children, which would drop 17's own covisibility edge to it.)
    const auto reparent = [](keyframe_ring& ring, data::keyframe* new_parent) {
        ring.keyfrms[14]->graph_node->erase_spanning_child(ring.keyfrms[15]);
        ring.keyfrms[15]->graph_node->set_spanning_parent(new_parent);
    };
    const auto under_newer =
        poses_after_closing(7, [&](keyframe_ring& ring) { reparent(ring, ring.keyfrms[17]); });
    const auto orphan =
        poses_after_closing(7, [&](keyframe_ring& ring) { reparent(ring, nullptr); });
    EXPECT_LT(pose_difference(under_newer, orphan), 1e-9);
    // Keyframe 15's own edges (to 14 and 13) do change the result.
    EXPECT_GT(pose_difference(orphan, plain), 1e-3);
}

// Without a fixed scale the similarities that come out are turned into rigid poses by dividing
// the translation by the scale: a correction of the current keyframe at scale 1.5 spreads other
// scales along the ring, and every landmark keeps its bearing in its reference keyframe (its
// camera-frame position divided by that keyframe's scale, narrowed to a float) while its depth
// changes.
TEST(graph_optimizer, a_scaled_correction_keeps_each_landmark_on_its_bearing) {
    keyframe_ring ring(30, 8);
    data::keyframe* loop_keyfrm = ring.keyfrms.front();
    data::keyframe* curr_keyfrm = ring.keyfrms.back();
    auto corrected = ring.corrected_sim3s();
    const util::sim3 true_sim3 = corrected.at(curr_keyfrm);
    corrected[curr_keyfrm] = util::sim3(true_sim3.rotation(), 1.5 * true_sim3.translation(), 1.5);
    // The camera-frame positions the landmarks start from: by the corrected similarity for the
    // current keyframe, by the pose elsewhere.
    std::vector<Eigen::Vector3d> before;
    for (unsigned int i = 0; i < ring.keyfrms.size(); ++i) {
        before.push_back(ring.keyfrms[i] == curr_keyfrm
                             ? corrected.at(curr_keyfrm).map(ring.lms[i]->get_pos_in_world())
                             : in_camera(ring.keyfrms[i], ring.lms[i]));
    }

    graph_optimizer(&ring.map_db, false)
        .optimize(loop_keyfrm, curr_keyfrm, ring.non_corrected_sim3s(), corrected,
                  {{curr_keyfrm, {loop_keyfrm}}});

    double max_depth_change = 0.0;
    for (unsigned int i = 0; i < ring.keyfrms.size(); ++i) {
        SCOPED_TRACE(i);
        const Eigen::Vector3d after = in_camera(ring.keyfrms[i], ring.lms[i]);
        EXPECT_LT((after.normalized() - before[i].normalized()).norm(), 1e-6);
        max_depth_change = std::max(max_depth_change, std::abs(after.norm() - before[i].norm()));
    }
    EXPECT_GT(max_depth_change, 0.3);
}

}  // namespace
}  // namespace optimize
}  // namespace kestrel
