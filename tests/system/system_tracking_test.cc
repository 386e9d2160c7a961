// Tracking after the first map, through the system facade on rendered frames of the synthetic
// room, against the renderer's ground truth.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>
#include <Eigen/Geometry>

#include "kestrel/config.h"
#include "kestrel/data/frame.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/system.h"
#include "tests/support/captured_log.h"
#include "tests/support/command_runner.h"
#include "tests/support/synthetic_scene.h"
#include "tests/support/tiny_vocabulary.h"

namespace kestrel {
namespace {

// The poses a run returned, one per fed frame (the identity for a frame without a pose).
struct tracked_run {
    std::vector<Eigen::Matrix4d> true_poses;  // camera to world
    std::vector<Eigen::Matrix4d> estimates;   // world to camera
    std::vector<std::string> log;
    unsigned int num_keyframes = 0;  // keyframes made during the run
    unsigned int num_freed = 0;      // erased keyframes and landmarks freed during the run
};

// The sum of the counts the tracker logs when it frees erased map objects.
unsigned int count_freed(const std::vector<std::string>& log) {
    unsigned int num_freed = 0;
    for (const auto& message : log) {
        unsigned int count = 0;
        if (std::sscanf(message.c_str(), "freed %u erased keyframes and landmarks", &count) == 1) {
            num_freed += count;
        }
    }
    return num_freed;
}

// Feeds the first `num_frames` frames of the path, then `num_black_frames` black images (no
// keypoints: every strategy fails on them), with the mapping module enabled or disabled; the
// path's frames at the `skipped` indices are left out.
tracked_run run_system(const tools::path_kind kind, const tools::room_options& room,
                       const unsigned int num_frames, const unsigned int num_black_frames = 0,
                       const bool mapping = true, const std::vector<unsigned int>& skipped = {}) {
    const testing::synthetic_scene scene(room);
    const testing::temporary_directory directory;
    const std::string vocab_path = directory.path() + "/tiny.vocab";
    testing::write_tiny_vocabulary_file(vocab_path);
    const testing::captured_log log;

    data::frame::next_id = 0;
    data::keyframe::next_id = 0;
    data::landmark::next_id = 0;
    tracked_run run;
    const auto path = scene.path(kind);
    for (unsigned int index = 0; index < path.size() && run.true_poses.size() < num_frames;
         ++index) {
        if (std::find(skipped.begin(), skipped.end(), index) == skipped.end()) {
            run.true_poses.push_back(path.at(index));
        }
    }
    {
        system slam(std::make_shared<config>(YAML::Load(scene.config_yaml()), ""), vocab_path);
        slam.startup();
        if (!mapping) {
            slam.disable_mapping_module();
        }
        for (std::size_t index = 0; index < run.true_poses.size(); ++index) {
            run.estimates.push_back(slam.feed_monocular_frame(
                scene.render(run.true_poses.at(index)), static_cast<double>(index)));
        }
        const cv::Mat rendered = scene.render(run.true_poses.front());
        for (unsigned int k = 0; k < num_black_frames; ++k) {
            run.estimates.push_back(
                slam.feed_monocular_frame(cv::Mat::zeros(rendered.size(), rendered.type()),
                                          static_cast<double>(run.true_poses.size() + k)));
        }
        slam.shutdown();
    }
    run.num_keyframes = data::keyframe::next_id;
    run.log = log.messages();
    run.num_freed = count_freed(run.log);
    return run;
}

bool has_pose(const Eigen::Matrix4d& pose_cw) { return !pose_cw.isIdentity(0.0); }

// The tracked poses against the truth after the similarity that best carries the map into the
// true world: its rotation the chordal mean of the per-frame rotation differences (the centres
// of a straight walk leave the rotation about the walk undetermined), then the scale and
// translation that fit the camera centres in the least-squares sense.
struct trajectory_error {
    double rmse_over_length = 0.0;  // centre error over the distance travelled
    double max_rotation_deg = 0.0;
};

trajectory_error evaluate(const tracked_run& run, const std::size_t first) {
    const std::size_t count = run.estimates.size() - first;
    Eigen::Matrix3Xd estimated(3, count);
    Eigen::Matrix3Xd truth(3, count);
    Eigen::Matrix3d rotation_sum = Eigen::Matrix3d::Zero();
    for (std::size_t k = 0; k < count; ++k) {
        const Eigen::Matrix4d& pose_cw = run.estimates.at(first + k);
        const Eigen::Matrix4d& true_pose_wc = run.true_poses.at(first + k);
        estimated.col(k) = -pose_cw.block<3, 3>(0, 0).transpose() * pose_cw.block<3, 1>(0, 3);
        truth.col(k) = true_pose_wc.block<3, 1>(0, 3);
        rotation_sum += true_pose_wc.block<3, 3>(0, 0) * pose_cw.block<3, 3>(0, 0);
    }
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(rotation_sum,
                                                Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Matrix3d rotation = svd.matrixU() * svd.matrixV().transpose();
    if (rotation.determinant() < 0.0) {
        rotation = -rotation;
    }
    const Eigen::Vector3d estimated_mean = estimated.rowwise().mean();
    const Eigen::Vector3d truth_mean = truth.rowwise().mean();
    const Eigen::Matrix3Xd rotated = rotation * (estimated.colwise() - estimated_mean);
    const Eigen::Matrix3Xd truth_centered = truth.colwise() - truth_mean;
    const double scale = (rotated.array() * truth_centered.array()).sum() / rotated.squaredNorm();

    trajectory_error error;
    const double length = (truth.col(count - 1) - truth.col(0)).norm();
    error.rmse_over_length =
        std::sqrt((scale * rotated - truth_centered).colwise().squaredNorm().mean()) / length;
    for (std::size_t k = 0; k < count; ++k) {
        const Eigen::Matrix3d rot_wc =
            rotation * run.estimates.at(first + k).block<3, 3>(0, 0).transpose();
        const Eigen::Matrix3d diff =
            rot_wc.transpose() * run.true_poses.at(first + k).block<3, 3>(0, 0);
        error.max_rotation_deg =
            std::max(error.max_rotation_deg, Eigen::AngleAxisd(diff).angle() * 180.0 / M_PI);
    }
    return error;
}

struct rendered_path {
    std::string name;
    tools::path_kind kind;
    double room_width;
    unsigned int num_frames;
};

class system_tracking : public ::testing::TestWithParam<rendered_path> {};

TEST_P(system_tracking, keeps_every_frame_after_initialisation_close_to_the_truth) {
    tools::room_options room;
    room.width = GetParam().room_width;
    const auto run = run_system(GetParam().kind, room, GetParam().num_frames);

    const auto first = std::find_if(run.estimates.begin(), run.estimates.end(), has_pose);
    ASSERT_NE(first, run.estimates.end()) << "no map";
    const auto first_index = static_cast<std::size_t>(first - run.estimates.begin());
    ASSERT_LT(first_index, 40u);
    for (std::size_t index = first_index; index < run.estimates.size(); ++index) {
        ASSERT_TRUE(has_pose(run.estimates.at(index))) << "frame " << index << " lost";
    }
    for (const auto& message : run.log) {
        EXPECT_EQ(message.rfind("tracking lost", 0), std::string::npos) << message;
        EXPECT_NE(message, "resetting system");
    }
    // Without new landmarks from mapping the walk drifts slowly on the initial map alone.
    const auto error = evaluate(run, first_index);
    EXPECT_LT(error.rmse_over_length, 0.03);
    EXPECT_LT(error.max_rotation_deg, 1.0);

    // Keyframes were made along the way: each takes the next keyframe id after the initial two.
    EXPECT_GT(run.num_keyframes, 2u);
    // Mapping culls landmarks, and they are freed during the run, not only with the map.
    EXPECT_GT(run.num_freed, 0u);
}

// The forward walk runs in the narrower room in which it initialises (see the initialisation
// tests), and for fewer frames: on the initial map alone its far points fix the pose less well.
INSTANTIATE_TEST_SUITE_P(
    rendered, system_tracking,
    ::testing::Values(rendered_path{"sideways", tools::path_kind::sideways, 6.0, 120},
                      rendered_path{"forward", tools::path_kind::forward, 4.0, 80}),
    [](const auto& info) { return info.param.name; });

unsigned int count_prefix(const std::vector<std::string>& log, const std::string& prefix) {
    unsigned int count = 0;
    for (const auto& message : log) {
        count += message.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return count;
}

TEST(system_tracking_after_a_jump, falls_back_from_the_motion_model_to_the_reference_keyframe) {
    std::vector<unsigned int> skipped;
    for (unsigned int index = 60; index < 90; ++index) {
        skipped.push_back(index);
    }
    const auto run =
        run_system(tools::path_kind::sideways, tools::room_options{}, 110, 0, true, skipped);
    for (std::size_t index = 40; index < run.estimates.size(); ++index) {
        ASSERT_TRUE(has_pose(run.estimates.at(index))) << "frame " << index << " lost";
    }
    EXPECT_EQ(count_prefix(run.log, "tracking lost"), 0u);
    EXPECT_GE(count_prefix(run.log, "motion based tracking failed: "), 1u);
    EXPECT_EQ(count_prefix(run.log, "bow match based tracking failed: "), 0u);
    EXPECT_LT(evaluate(run, 40).rmse_over_length, 0.03);
}

TEST(system_tracking_without_mapping, tracks_but_inserts_no_keyframe) {
    const auto run = run_system(tools::path_kind::sideways, tools::room_options{}, 80, 0, false);
    ASSERT_TRUE(has_pose(run.estimates.back()));
    EXPECT_EQ(count_prefix(run.log, "tracking lost"), 0u);
    EXPECT_EQ(run.num_keyframes, 2u);
}

TEST(system_tracking_loss, within_five_seconds_of_the_map_resets_the_system) {
    const auto run = run_system(tools::path_kind::sideways, tools::room_options{}, 40, 2);
    ASSERT_TRUE(has_pose(run.estimates.at(39))) << "no map within 40 frames";
    EXPECT_EQ(count_prefix(run.log, "tracking lost within 5 sec after initialization"), 1u);
    EXPECT_EQ(count_prefix(run.log, "resetting system"), 1u);
    EXPECT_EQ(count_prefix(run.log, "tracking lost: frame"), 0u);
    // The frame after the reset starts a new initialisation.
    EXPECT_FALSE(has_pose(run.estimates.back()));
}

TEST(system_tracking_loss, later_is_logged_once_and_keeps_the_map) {
    const auto run = run_system(tools::path_kind::sideways, tools::room_options{}, 200, 3);
    const auto first = std::find_if(run.estimates.begin(), run.estimates.end(), has_pose);
    ASSERT_NE(first, run.estimates.end());
    for (auto it = first; it != run.estimates.begin() + 200; ++it) {
        ASSERT_TRUE(has_pose(*it)) << "frame " << it - run.estimates.begin() << " lost";
    }
    EXPECT_EQ(count_prefix(run.log, "tracking lost: frame 200"), 1u);
    EXPECT_EQ(count_prefix(run.log, "tracking lost"), 1u);
    EXPECT_EQ(count_prefix(run.log, "resetting system"), 0u);
    EXPECT_FALSE(has_pose(run.estimates.back()));
}

}  // namespace
}  // namespace kestrel
