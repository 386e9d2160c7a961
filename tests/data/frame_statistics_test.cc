/*
 * Exercises the per-frame record of a tracking run: a lost flag for each frame and, for frames
 * with both a pose and a reference keyframe, the timestamp, the reference and the pose relative to
 * it. Frames enter through update_frame_statistics, and replace_reference_keyframe later moves
 * them to another keyframe. What has to survive such a move is the absolute pose, so tests
 * multiply the relative pose by the current reference's pose and compare the product with the
 * original.
 */
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include "kestrel/data/frame_statistics.h"
#include "kestrel/data/keyframe.h"
#include "map_fixture.h"
#include "tests/support/frame_builder.h"

namespace kestrel {
namespace {

using data::frame;
using data::keyframe;

Eigen::Matrix4d make_pose(const double angle, const Eigen::Vector3d& axis,
                          const Eigen::Vector3d& trans) {
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    // The axis is normalized because AngleAxisd expects a unit vector, and callers pass axes such
    // as {1, 1, 0}.
    pose.block<3, 3>(0, 0) = Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
    pose.block<3, 1>(0, 3) = trans;
    return pose;
}

class frame_statistics_test : public ::testing::Test {
protected:
    keyframe* make_keyframe(const Eigen::Matrix4d& pose_cw) {
        const auto frm =
            testing::build_frame(camera.get(), test::spread_keypoints(4), cv::Mat(), pose_cw);
        // The vector holds pointers, so the raw pointer returned stays valid when later calls make
        // the vector grow.
        keyfrms.push_back(std::make_unique<keyframe>(frm, nullptr, nullptr));
        return keyfrms.back().get();
    }

    // A frame with the given id and timestamp, tracked relative to `ref_keyfrm` when it has a pose.
    static frame make_tracked_frame(const unsigned int id, const double timestamp,
                                    const Eigen::Matrix4d* pose_cw, keyframe* ref_keyfrm) {
        frame frm;
        frm.id = id;
        frm.timestamp = timestamp;
        // A null pose leaves the frame as default-constructed, which is how a test asks for a
        // frame without a valid pose.
        if (pose_cw) {
            frm.set_cam_pose(*pose_cw);
        }
        frm.ref_keyfrm = ref_keyfrm;
        return frm;
    }

    // Declared before the keyframes so that it is destroyed after them, since they are built from
    // frames that use this camera.
    std::unique_ptr<camera::perspective> camera = test::make_pinhole_camera();
    std::vector<std::unique_ptr<keyframe>> keyfrms;
    data::frame_statistics stats;
};

TEST_F(frame_statistics_test, records_frames_by_validity_and_lost_flag) {
    auto ref = make_keyframe(make_pose(0.2, {0, 1, 0}, {1, 0, 0}));
    const Eigen::Matrix4d pose = make_pose(0.3, {1, 0, 0}, {0, 2, 0});
    struct record_case {
        unsigned int id;
        bool has_pose;
        bool has_ref;
        bool is_lost;
        bool recorded_with_pose;
    };
    // Recorded out of id order; the getters list ascending ids.
    const std::vector<record_case> cases = {
        {5, true, true, false, true},
        {3, false, true, true, false},   // no pose: only the lost flag
        {4, true, true, true, true},     // lost with a pose: in every table
        {1, true, false, false, false},  // no reference keyframe: only the lost flag
    };
    for (const auto& c : cases) {
        // The timestamp is a tenth of the id, so id 5 must come back with 0.5.
        stats.update_frame_statistics(
            make_tracked_frame(c.id, 0.1 * c.id, c.has_pose ? &pose : nullptr,
                               c.has_ref ? ref : nullptr),
            c.is_lost);
    }

    // Frames 4 and 5 count. Frame 4 is also lost: being valid and being lost are independent.
    EXPECT_EQ(stats.get_num_valid_frames(), 2u);
    const auto lost = stats.get_lost_frames();
    // Every recorded frame has an entry here, with false for those not lost, whether or not it had
    // a pose.
    EXPECT_EQ(lost, (std::map<unsigned int, bool>{{1, false}, {3, true}, {4, true}, {5, false}}));
    const auto refs = stats.get_reference_keyframes();
    EXPECT_EQ(refs, (std::map<unsigned int, keyframe*>{{4, ref}, {5, ref}}));
    const auto timestamps = stats.get_timestamps();
    ASSERT_EQ(timestamps.size(), 2u);
    EXPECT_EQ(timestamps.begin()->first, 4u);
    EXPECT_DOUBLE_EQ(timestamps.at(5), 0.5);
    const auto rel_poses = stats.get_relative_cam_poses();
    ASSERT_EQ(rel_poses.size(), 2u);
    // The relative pose maps from the reference camera to the frame camera, rel = pose *
    // inverse(ref). Multiplying by the reference's pose restores the absolute pose, up to the
    // rounding of the inversion and product.
    EXPECT_TRUE((rel_poses.at(4) * ref->get_cam_pose()).isApprox(pose, 1e-12));

    // All tables have to be emptied together, the lost flags included.
    stats.clear();
    EXPECT_EQ(stats.get_num_valid_frames(), 0u);
    EXPECT_TRUE(stats.get_lost_frames().empty());
    EXPECT_TRUE(stats.get_reference_keyframes().empty());
    EXPECT_TRUE(stats.get_relative_cam_poses().empty());
    EXPECT_TRUE(stats.get_timestamps().empty());
}

TEST_F(frame_statistics_test, rebasing_onto_the_parent_keeps_absolute_poses) {
    auto parent = make_keyframe(make_pose(0.5, {0, 0, 1}, {0, 1, 2}));
    auto keyfrm = make_keyframe(make_pose(-0.4, {1, 1, 0}, {3, 0, -1}));
    const std::vector<Eigen::Matrix4d> poses = {make_pose(0.1, {1, 0, 0}, {0, 0, 1}),
                                                make_pose(0.2, {0, 1, 0}, {1, 0, 0}),
                                                make_pose(0.3, {0, 0, 1}, {0, 1, 0})};
    stats.update_frame_statistics(make_tracked_frame(0, 0.0, &poses[0], parent), false);
    // Frame 2 is recorded before frame 1 for the same keyframe, so arrival order and id order
    // differ.
    stats.update_frame_statistics(make_tracked_frame(2, 0.2, &poses[2], keyfrm), false);
    stats.update_frame_statistics(make_tracked_frame(1, 0.1, &poses[1], keyfrm), false);

    // Changing the reference alone would shift the frames in the world. Each relative pose has to
    // become rel * keyfrm pose * inverse(parent pose), so that its product with the parent's pose
    // is unchanged.
    stats.replace_reference_keyframe(keyfrm, parent);

    const auto refs = stats.get_reference_keyframes();
    EXPECT_EQ(refs, (std::map<unsigned int, keyframe*>{{0, parent}, {1, parent}, {2, parent}}));
    const auto rel_poses = stats.get_relative_cam_poses();
    for (unsigned int id = 0; id < 3; ++id) {
        // Frame 0 referred to the parent from the start and must come through with its pose
        // unaltered.
        EXPECT_TRUE((rel_poses.at(id) * parent->get_cam_pose()).isApprox(poses[id], 1e-12)) << id;
    }

    // The parent's list ends with the keyframe's frames in their recorded order: a second rebase
    // moves all three, and a keyframe no frame refers to changes nothing.
    auto grandparent = make_keyframe(Eigen::Matrix4d::Identity());
    // The first rebase left keyfrm with no frames, so this call finds nothing to move and frame 2
    // stays with the parent.
    stats.replace_reference_keyframe(keyfrm, grandparent);
    EXPECT_EQ(stats.get_reference_keyframes().at(2), parent);
    // Moves frame 0 and the two adopted frames, which works only if the first rebase also entered
    // those two in the parent's list.
    stats.replace_reference_keyframe(parent, grandparent);
    EXPECT_EQ(
        stats.get_reference_keyframes(),
        (std::map<unsigned int, keyframe*>{{0, grandparent}, {1, grandparent}, {2, grandparent}}));
    // The grandparent's pose is the identity, so here the relative pose equals the absolute one.
    EXPECT_TRUE((stats.get_relative_cam_poses().at(1) * grandparent->get_cam_pose())
                    .isApprox(poses[1], 1e-12));

    // Without a keyframe to move to, the frames stay where they are.
    stats.replace_reference_keyframe(grandparent, nullptr);
    EXPECT_EQ(stats.get_reference_keyframes().at(0), grandparent);
}

}  // namespace
}  // namespace kestrel
