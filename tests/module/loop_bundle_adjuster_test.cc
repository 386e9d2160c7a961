#include "kestrel/module/loop_bundle_adjuster.h"

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include "kestrel/data/graph_node.h"
#include "kestrel/data/landmark.h"
#include "kestrel/data/map_database.h"
#include "tests/support/bundle_adjustment_map.h"
#include "tests/support/captured_log.h"
#include "tests/support/drifted_loop_map.h"
#include "tests/support/map_objects.h"

namespace kestrel {
namespace module {
namespace {

// Exposes the write-back of an adjustment's result.
class open_loop_bundle_adjuster : public loop_bundle_adjuster {
public:
    using loop_bundle_adjuster::loop_bundle_adjuster;
    using loop_bundle_adjuster::propagate_keyframe_poses;
    using loop_bundle_adjuster::update_landmark_positions;
};

Eigen::Matrix4d pose(const double angle, const Eigen::Vector3d& translation) {
    Eigen::Matrix4d cam_pose_cw = Eigen::Matrix4d::Identity();
    cam_pose_cw.block<3, 3>(0, 0) =
        Eigen::AngleAxisd(angle, Eigen::Vector3d(0.3, 1.0, -0.2).normalized()).toRotationMatrix();
    cam_pose_cw.block<3, 1>(0, 3) = translation;
    return cam_pose_cw;
}

// Keyframes 0 -> 1 -> 2 along the spanning tree; 0 and 1 took part in the adjustment of loop
// keyframe 7, keyframe 2 and landmark B were made while it ran.
TEST(LoopBundleAdjuster, PropagatesTheResultAlongTheSpanningTree) {
    constexpr unsigned int loop_id = 7;
    data::map_database map_db;
    const auto camera = testing::make_map_camera();
    auto owned_0 = testing::make_keyframe(0, camera.get(), 10, nullptr, nullptr, &map_db);
    auto owned_1 = testing::make_keyframe(1, camera.get(), 10, nullptr, nullptr, &map_db);
    auto owned_2 = testing::make_keyframe(2, camera.get(), 10, nullptr, nullptr, &map_db);
    data::keyframe* kf_0 = owned_0.release();
    data::keyframe* kf_1 = owned_1.release();
    data::keyframe* kf_2 = owned_2.release();
    for (data::keyframe* keyfrm : {kf_0, kf_1, kf_2}) {
        map_db.add_keyframe(keyfrm);
    }
    map_db.origin_keyframe = kf_0;
    kf_1->graph_node->set_spanning_parent(kf_0);
    kf_0->graph_node->add_spanning_child(kf_1);
    kf_2->graph_node->set_spanning_parent(kf_1);
    kf_1->graph_node->add_spanning_child(kf_2);

    kf_0->set_cam_pose(pose(0.0, Eigen::Vector3d::Zero()));
    kf_1->set_cam_pose(pose(0.1, Eigen::Vector3d(-1, 0, 0)));
    kf_2->set_cam_pose(pose(0.2, Eigen::Vector3d(-2, 0.1, 0)));
    const Eigen::Matrix4d kf_2_relative_to_1 = kf_2->get_cam_pose() * kf_1->get_cam_pose_inv();

    kf_0->loop_BA_keyframe_id = loop_id;
    kf_0->cam_pose_cw_after_loop_BA = kf_0->get_cam_pose();
    kf_1->loop_BA_keyframe_id = loop_id;
    kf_1->cam_pose_cw_after_loop_BA = pose(0.15, Eigen::Vector3d(-1.2, 0.05, 0.1));

    auto* lm_a = new data::landmark(Eigen::Vector3d(0, 0, 5), kf_1, &map_db);
    lm_a->loop_BA_keyframe_id = loop_id;
    lm_a->pos_w_after_loop_BA = Eigen::Vector3d(0.1, 0.2, 5.1);
    const Eigen::Vector3d lm_b_in_2 = Eigen::Vector3d(0.5, -0.3, 4.0);
    const Eigen::Matrix4d kf_2_pose_wc = kf_2->get_cam_pose_inv();
    auto* lm_b = new data::landmark(
        kf_2_pose_wc.block<3, 3>(0, 0) * lm_b_in_2 + kf_2_pose_wc.block<3, 1>(0, 3), kf_2, &map_db);
    map_db.add_landmark(lm_a);
    map_db.add_landmark(lm_b);

    open_loop_bundle_adjuster adjuster(&map_db, 10);
    adjuster.propagate_keyframe_poses(loop_id);
    adjuster.update_landmark_positions(loop_id);

    EXPECT_TRUE(kf_1->get_cam_pose().isApprox(kf_1->cam_pose_cw_after_loop_BA));
    // Keyframe 2 keeps its pose relative to its parent.
    EXPECT_TRUE((kf_2->get_cam_pose() * kf_1->get_cam_pose_inv()).isApprox(kf_2_relative_to_1));
    EXPECT_TRUE(kf_2->cam_pose_cw_before_BA.isApprox(pose(0.2, Eigen::Vector3d(-2, 0.1, 0))));
    EXPECT_EQ(kf_2->loop_BA_keyframe_id, loop_id);

    EXPECT_TRUE(lm_a->get_pos_in_world().isApprox(Eigen::Vector3d(0.1, 0.2, 5.1)));
    // Landmark B keeps its place in keyframe 2's camera frame.
    const Eigen::Matrix4d kf_2_pose_cw = kf_2->get_cam_pose();
    const Eigen::Vector3d lm_b_now =
        kf_2_pose_cw.block<3, 3>(0, 0) * lm_b->get_pos_in_world() + kf_2_pose_cw.block<3, 1>(0, 3);
    EXPECT_TRUE(lm_b_now.isApprox(lm_b_in_2, 1e-9));
}

// The adjustment after a loop correction meets what the correction merged and what mapping left:
// gross outliers among the observations. Their pull is bounded (Huber), so the map settles where
// the good observations put it: from 15 px to the noise's level, as the global adjustment of the
// first map does.
TEST(LoopBundleAdjuster, GrossOutliersDoNotBendTheAdjustedMap) {
    constexpr unsigned int loop_id = 4;
    const testing::optimization_scene scene =
        testing::make_optimization_scene(5, 200, 0.5, 0.1, 21);
    testing::bundle_adjustment_map map(scene, 0.01, 0.03, 0.1, 6);
    for (std::size_t i = 1; i < map.keyfrms.size(); ++i) {
        map.keyfrms[i]->graph_node->set_spanning_parent(map.keyfrms[i - 1]);
        map.keyfrms[i - 1]->graph_node->add_spanning_child(map.keyfrms[i]);
    }
    const double rms_before = map.inlier_rms_error();

    loop_bundle_adjuster adjuster(&map.map_db, 10);
    adjuster.count_loop_BA_execution();
    adjuster.optimize(loop_id);

    EXPECT_LT(map.inlier_rms_error(), 2.0);
    EXPECT_LT(map.inlier_rms_error(), 0.15 * rms_before);
}

TEST(LoopBundleAdjuster, AnEmptyMapEndsIdle) {
    data::map_database map_db;
    loop_bundle_adjuster adjuster(&map_db, 10);
    EXPECT_FALSE(adjuster.is_running());
    adjuster.count_loop_BA_execution();
    adjuster.optimize(3);
    EXPECT_FALSE(adjuster.is_running());
}

// A spanning tree with a cycle, as a damaged map file may describe: 0 -> 1 -> 2 -> 1, and 3 ->
// 0 back to the origin. The walk visits each keyframe once and ends; a keyframe visited twice
// would take its adjusted pose as its pose from before the update. Keyframe 4 is not reached:
// it keeps its pose, and so does landmark C, whose reference keyframe it is.
TEST(LoopBundleAdjuster, VisitsEachKeyframeOnceAndLeavesUnreachedOnesInPlace) {
    constexpr unsigned int loop_id = 7;
    data::map_database map_db;
    const auto camera = testing::make_map_camera();
    std::vector<data::keyframe*> kfs;
    for (unsigned int id = 0; id < 5; ++id) {
        kfs.push_back(testing::make_keyframe(id, camera.get(), 10, nullptr, nullptr, &map_db,
                                             Eigen::Vector3d(0.1 * id, 0, 0))
                          .release());
        map_db.add_keyframe(kfs.back());
    }
    map_db.origin_keyframe = kfs[0];
    const auto link = [&kfs](const unsigned int parent, const unsigned int child) {
        kfs[child]->graph_node->set_spanning_parent(kfs[parent]);
        kfs[parent]->graph_node->add_spanning_child(kfs[child]);
    };
    link(0, 1);
    link(1, 2);
    link(2, 1);
    link(2, 3);
    link(3, 0);
    std::vector<Eigen::Matrix4d> poses_before;
    for (data::keyframe* keyfrm : kfs) {
        poses_before.push_back(keyfrm->get_cam_pose());
        keyfrm->loop_BA_keyframe_id = loop_id;
        keyfrm->cam_pose_cw_after_loop_BA =
            pose(0.05, Eigen::Vector3d(0.2, 0.0, 0.0)) * keyfrm->get_cam_pose();
    }
    kfs[4]->loop_BA_keyframe_id = 0;
    auto* lm_c = new data::landmark(Eigen::Vector3d(1, 2, 6), kfs[4], &map_db);
    map_db.add_landmark(lm_c);

    open_loop_bundle_adjuster adjuster(&map_db, 10);
    adjuster.propagate_keyframe_poses(loop_id);
    adjuster.update_landmark_positions(loop_id);

    for (unsigned int id = 0; id < 4; ++id) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(kfs[id]->cam_pose_cw_before_BA.isApprox(poses_before[id]));
        EXPECT_TRUE(kfs[id]->get_cam_pose().isApprox(kfs[id]->cam_pose_cw_after_loop_BA));
    }
    EXPECT_TRUE(kfs[4]->get_cam_pose().isApprox(poses_before[4]));
    EXPECT_EQ(lm_c->get_pos_in_world(), Eigen::Vector3d(1, 2, 6));
}

// A drifted loop adjusted on a thread of its own while this thread keeps raising a stop: the
// abort, or a newer loop correction (the counter). The adjustment is abandoned and the map stays
// exactly as it was; an adjustment left alone then updates it.
TEST(LoopBundleAdjuster, AStopRaisedWhileItRunsLeavesTheMapAsItWas) {
    testing::captured_log log;
    testing::drifted_loop_map map(30, 0.17, 0.2, 7);
    const unsigned int loop_id = map.current_keyframe()->id;
    const auto snapshot = [&map] {
        std::vector<Eigen::Matrix4d> poses;
        for (const data::keyframe* keyfrm : map.keyfrms) {
            poses.push_back(keyfrm->get_cam_pose());
        }
        for (const data::landmark* lm : map.map_db.get_all_landmarks()) {
            Eigen::Matrix4d pos = Eigen::Matrix4d::Zero();
            pos.block<3, 1>(0, 3) = lm->get_pos_in_world();
            poses.push_back(pos);
        }
        return poses;
    };
    const auto map_before = snapshot();

    loop_bundle_adjuster adjuster(&map.map_db, 10);
    struct stop_case {
        const char* name;
        std::function<void()> raise;
    };
    const std::vector<stop_case> cases = {
        {"abort", [&adjuster] { adjuster.abort(); }},
        {"newer correction", [&adjuster] { adjuster.count_loop_BA_execution(); }}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned int num_aborts = log.count("abort loop bundle adjustment");
        adjuster.count_loop_BA_execution();
        std::thread loop_BA([&adjuster, loop_id] { adjuster.optimize(loop_id); });
        // The adjustment clears the abort flag when it starts: keep raising the stop until it
        // has ended, so that one is raised while it runs.
        while (log.count("abort loop bundle adjustment") == num_aborts &&
               !log.contains("finish loop bundle adjustment")) {
            c.raise();
            std::this_thread::yield();
        }
        loop_BA.join();
        EXPECT_EQ(log.count("abort loop bundle adjustment"), num_aborts + 1);
        EXPECT_FALSE(log.contains("finish loop bundle adjustment"));
        EXPECT_FALSE(adjuster.is_running());
        EXPECT_EQ(snapshot(), map_before);
    }

    adjuster.count_loop_BA_execution();
    adjuster.optimize(loop_id);
    EXPECT_TRUE(log.contains("updated the map"));
    EXPECT_NE(snapshot(), map_before);
    EXPECT_TRUE(map.current_keyframe()->cam_pose_cw_before_BA.isApprox(map_before[loop_id]));
}

}  // namespace
}  // namespace module
}  // namespace kestrel
