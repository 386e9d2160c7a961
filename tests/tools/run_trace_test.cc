// The evaluation of an instrumented run: which frames count as tracked, the per-map alignment
// with the ground truth, and the room geometry the landmarks are measured against.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include "tools/trace_run/run_trace.h"

namespace kestrel {
namespace {

constexpr double fps = 30.0;

// A circle of radius 1.5 m, the camera turning 1 degree a frame about the vertical axis.
tools::pose_list circle(const unsigned int num_frames) {
    tools::pose_list poses;
    for (unsigned int i = 0; i < num_frames; ++i) {
        const double a = i * M_PI / 180.0;
        tools::stamped_pose pose;
        pose.timestamp = i / fps;
        pose.cam_to_world.block<3, 3>(0, 0) =
            Eigen::AngleAxisd(a, Eigen::Vector3d::UnitZ()).toRotationMatrix();
        pose.cam_to_world.block<3, 1>(0, 3) =
            Eigen::Vector3d(4.0 + 1.5 * std::cos(a), 3.0 + 1.5 * std::sin(a), 1.5);
        poses.push_back(pose);
    }
    return poses;
}

tools::frame_trace tracked_frame(const unsigned int index, const Eigen::Matrix4d& cam_to_world,
                                 const std::vector<std::string>& extra_lines = {}) {
    tools::frame_trace frame;
    frame.index = index;
    frame.tracking_lines = extra_lines;
    frame.tracking_lines.push_back("frame 1: local map tracking: 10 landmarks, 5 visible");
    frame.cam_pose_cw = cam_to_world.inverse();
    return frame;
}

TEST(run_trace, frames_are_tracked_aligned_per_map_and_compared_step_by_step) {
    const auto truth = circle(12);
    // Map 1: the truth shrunk by 2, shifted and turned (a similarity), one frame lost.
    Eigen::Matrix4d similarity = Eigen::Matrix4d::Identity();
    similarity.block<3, 3>(0, 0) =
        0.5 *
        Eigen::AngleAxisd(0.3, Eigen::Vector3d(1.0, 2.0, 3.0).normalized()).toRotationMatrix();
    similarity.block<3, 1>(0, 3) = Eigen::Vector3d(1.0, -2.0, 0.5);
    const auto in_map = [&](const unsigned int i) {
        Eigen::Matrix4d pose = similarity * truth[i].cam_to_world;
        pose.block<3, 3>(0, 0) /= 0.5;
        return pose;
    };

    std::vector<tools::frame_trace> frames;
    tools::frame_trace initial;
    initial.index = 0;
    initial.tracking_lines = {"initialization succeeded with F", "new map created with 60 points"};
    frames.push_back(initial);
    for (unsigned int i = 1; i < 6; ++i) {
        // A strategy that failed before another succeeded still leaves the frame tracked.
        frames.push_back(tracked_frame(i, in_map(i), {"motion based tracking failed: 3 < 10"}));
    }
    frames.push_back(tracked_frame(6, in_map(6), {}));
    frames.back().tracking_lines.push_back("local map tracking failed: 14 matches < 20");
    // Map 2 after a reset: the truth itself, with frame 10 turned 2 degrees too far.
    frames.push_back(tracked_frame(7, truth[7].cam_to_world, {"new map created with 70 points"}));
    for (unsigned int i = 8; i < 12; ++i) {
        Eigen::Matrix4d pose = truth[i].cam_to_world;
        if (i == 10) {
            pose.block<3, 3>(0, 0) =
                pose.block<3, 3>(0, 0) *
                Eigen::AngleAxisd(2.0 * M_PI / 180.0, Eigen::Vector3d::UnitY()).toRotationMatrix();
        }
        frames.push_back(tracked_frame(i, pose));
    }

    tools::evaluate_frames(frames, truth, fps);

    EXPECT_FALSE(frames[0].tracked);
    EXPECT_EQ(frames[0].map_number, 1u);
    for (unsigned int i = 1; i < 6; ++i) {
        ASSERT_TRUE(frames[i].tracked) << i;
        EXPECT_NEAR(frames[i].position_error, 0.0, 1e-6) << i;
        EXPECT_NEAR(frames[i].rotation_error_deg, 0.0, 1e-4) << i;
    }
    EXPECT_LT(frames[1].step_rotation_error_deg, 0.0);  // the first tracked frame of its map
    EXPECT_NEAR(frames[2].step_rotation_error_deg, 0.0, 1e-4);
    EXPECT_FALSE(frames[6].tracked);
    EXPECT_EQ(frames[7].map_number, 2u);
    EXPECT_LT(frames[7].step_rotation_error_deg, 0.0);
    EXPECT_NEAR(frames[10].step_rotation_error_deg, 2.0, 1e-3);
    EXPECT_NEAR(frames[11].step_rotation_error_deg, 2.0, 1e-3);
    EXPECT_NEAR(frames[9].step_rotation_error_deg, 0.0, 1e-4);
}

TEST(run_trace, room_distances) {
    const tools::room_box room;
    EXPECT_NEAR(room.distance_to_surface(Eigen::Vector3d(4.0, 3.0, 1.4)), 1.4, 1e-12);
    EXPECT_NEAR(room.distance_to_surface(Eigen::Vector3d(8.1, 3.0, 1.5)), 0.1, 1e-12);
    const Eigen::Vector3d centre(4.0, 3.0, 1.5);
    EXPECT_NEAR(room.distance_along_ray(centre, Eigen::Vector3d::UnitX()), 4.0, 1e-12);
    EXPECT_NEAR(room.distance_along_ray(centre, -Eigen::Vector3d::UnitY()), 3.0, 1e-12);
    // 45 degrees down: the floor 1.5 m below comes before the wall 4 m ahead.
    EXPECT_NEAR(room.distance_along_ray(centre, Eigen::Vector3d(1.0, 0.0, -1.0).normalized()),
                1.5 * std::sqrt(2.0), 1e-12);
}

}  // namespace
}  // namespace kestrel
