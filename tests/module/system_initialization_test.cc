// The first map of a monocular run, built through the system facade from rendered frames of the
// synthetic room, against the renderer's ground truth.
#include <algorithm>
#include <cmath>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>
#include <Eigen/Geometry>

#include "kestrel/config.h"
#include "kestrel/data/frame.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/publish/map_publisher.h"
#include "kestrel/system.h"
#include "tests/support/captured_log.h"
#include "tests/support/command_runner.h"
#include "tests/support/synthetic_scene.h"
#include "tests/support/tiny_vocabulary.h"

namespace kestrel {
namespace {

constexpr float scaling_factor = 2.0f;

// A started system over the rendering camera with the tiny vocabulary, fed with frames of one
// camera path (timestamp = frame index).
class rendered_run {
public:
    rendered_run(const tools::path_kind kind, const tools::room_options& room)
        : scene_(room), poses_(scene_.path(kind)) {
        const std::string vocab_path = directory_.path() + "/tiny.vocab";
        testing::write_tiny_vocabulary_file(vocab_path);
        YAML::Node yaml = YAML::Load(scene_.config_yaml());
        yaml["Initializer.scaling_factor"] = scaling_factor;
        // A run starts from the first identifiers, as in a fresh process.
        data::frame::next_id = 0;
        data::keyframe::next_id = 0;
        data::landmark::next_id = 0;
        slam_ = std::make_unique<system>(std::make_shared<config>(yaml, ""), vocab_path);
        slam_->startup();
        // The mapping module is paused before any frame: the keyframes of the new map wait in
        // its queue, and no landmark it would triangulate from them enters the map under test.
        slam_->disable_mapping_module();
    }

    ~rendered_run() { slam_->shutdown(); }

    // Feeds frames from the start until the frame whose pose the new map gives (true), or
    // until `max_frames` were fed (false). Tracking runs on this thread and mapping stays
    // paused, so until the destructor shuts the system down the map is the one that
    // initialisation left. (A shutdown would first map the queued keyframes.)
    bool feed_until_map_exists(const unsigned int max_frames) {
        bool map_exists = false;
        for (unsigned int index = 0; index < max_frames && index < poses_.size(); ++index) {
            const Eigen::Matrix4d pose = slam_->feed_monocular_frame(
                scene_.render(poses_.at(index)), static_cast<double>(index));
            if (!pose.isIdentity(0.0)) {
                map_exists = true;
                break;
            }
        }
        return map_exists;
    }

    std::vector<data::keyframe*> keyframes_by_id() const {
        std::vector<data::keyframe*> keyfrms;
        slam_->get_map_publisher()->get_keyframes(keyfrms);
        std::sort(keyfrms.begin(), keyfrms.end(),
                  [](const auto* a, const auto* b) { return a->id < b->id; });
        return keyfrms;
    }
    unsigned int num_landmarks() const {
        std::vector<data::landmark*> lms;
        std::set<data::landmark*> local_lms;
        return slam_->get_map_publisher()->get_landmarks(lms, local_lms);
    }

    // The true camera-to-world pose of the frame fed at `timestamp`.
    const Eigen::Matrix4d& true_pose(const double timestamp) const {
        return poses_.at(static_cast<std::size_t>(timestamp));
    }
    cv::Mat true_depth(const double timestamp) const {
        cv::Mat depth;
        scene_.render(true_pose(timestamp), &depth);
        return depth;
    }

private:
    const testing::synthetic_scene scene_;
    const std::vector<Eigen::Matrix4d> poses_;
    testing::temporary_directory directory_;
    std::unique_ptr<system> slam_;
};

// The similarity that carries map coordinates into the true world: the map's world frame is the
// initial camera's, and its unit is the true median depth of the initial keyframe's landmarks
// (read from the rendered depth behind their keypoints) over their median depth in the map.
Eigen::Matrix4d align_with_truth(const data::keyframe& init_keyfrm, const cv::Mat& true_depth,
                                 const Eigen::Matrix4d& init_true_pose) {
    const auto lms = init_keyfrm.get_landmarks();
    std::vector<double> true_depths;
    for (unsigned int idx = 0; idx < lms.size(); ++idx) {
        if (!lms[idx]) {
            continue;
        }
        const auto& pt = init_keyfrm.keypoints.at(idx).pt;
        true_depths.push_back(true_depth.at<float>(static_cast<int>(std::lround(pt.y)),
                                                   static_cast<int>(std::lround(pt.x))));
    }
    std::sort(true_depths.begin(), true_depths.end());
    const double scale = true_depths.at((true_depths.size() - 1) / 2) /
                         static_cast<double>(*init_keyfrm.compute_median_depth(false));
    Eigen::Matrix4d map_to_world = init_true_pose;
    map_to_world.block<3, 3>(0, 0) *= scale;
    return map_to_world;
}

double rotation_angle_deg(const Eigen::Matrix3d& rot) {
    return Eigen::AngleAxisd(rot).angle() * 180.0 / M_PI;
}

// A path and the room it runs in.
struct rendered_path {
    std::string name;
    tools::path_kind kind;
    tools::room_options room;
};

rendered_path narrow_room_path(const std::string& name, const tools::path_kind kind,
                               const double width) {
    rendered_path path{name, kind, {}};
    path.room.width = width;
    return path;
}

class system_initialization : public ::testing::TestWithParam<rendered_path> {};

TEST_P(system_initialization, builds_the_true_two_view_map_at_the_configured_scale) {
    const testing::captured_log log;
    rendered_run run(GetParam().kind, GetParam().room);
    ASSERT_TRUE(run.feed_until_map_exists(300)) << "no map within 300 frames";

    const auto keyfrms = run.keyframes_by_id();
    ASSERT_EQ(keyfrms.size(), 2u);
    const data::keyframe& init_keyfrm = *keyfrms[0];
    const data::keyframe& curr_keyfrm = *keyfrms[1];
    EXPECT_EQ(init_keyfrm.id, 0u);

    // The log line names the landmarks and the two frames.
    const std::regex created(
        "new map created with ([0-9]+) points: frame ([0-9]+) - frame ([0-9]+)");
    std::smatch found;
    std::string line;
    for (const auto& message : log.messages()) {
        if (std::regex_match(message, found, created)) {
            line = message;
            break;
        }
    }
    ASSERT_FALSE(line.empty());
    std::regex_match(line, found, created);
    EXPECT_EQ(std::stoul(found[1]), run.num_landmarks());
    EXPECT_EQ(std::stoul(found[2]), init_keyfrm.src_frm_id);
    EXPECT_EQ(std::stoul(found[3]), curr_keyfrm.src_frm_id);
    EXPECT_GE(run.num_landmarks(), 50u);
    EXPECT_FALSE(log.contains("seems to be wrong initialization, resetting"));

    const auto median_depth = init_keyfrm.compute_median_depth(false);
    ASSERT_TRUE(median_depth);
    EXPECT_NEAR(*median_depth, scaling_factor, 1e-5f);

    // Both keyframe poses, carried into the true world by the similarity of the landmarks.
    const Eigen::Matrix4d map_to_world = align_with_truth(
        init_keyfrm, run.true_depth(init_keyfrm.timestamp), run.true_pose(init_keyfrm.timestamp));
    const double scale = map_to_world.block<3, 1>(0, 0).norm();
    const Eigen::Matrix3d map_to_world_rot = map_to_world.block<3, 3>(0, 0) / scale;
    const double baseline = (run.true_pose(curr_keyfrm.timestamp).block<3, 1>(0, 3) -
                             run.true_pose(init_keyfrm.timestamp).block<3, 1>(0, 3))
                                .norm();
    for (const auto* keyfrm : keyfrms) {
        SCOPED_TRACE(keyfrm->id);
        const Eigen::Matrix4d& truth = run.true_pose(keyfrm->timestamp);
        const Eigen::Vector3d center =
            (map_to_world * keyfrm->get_cam_center().homogeneous()).head<3>();
        // Within 15 % of the baseline: the two-view map as the initialiser's bundle adjustment
        // left it, before local mapping refines it (the forward walk, whose points lie along the
        // motion, comes to about 12 %).
        EXPECT_LT((center - truth.block<3, 1>(0, 3)).norm(), 0.15 * baseline)
            << center.transpose() << " against " << truth.block<3, 1>(0, 3).transpose();
        const Eigen::Matrix3d rot_wc = map_to_world_rot * keyfrm->get_rotation().transpose();
        EXPECT_LT(rotation_angle_deg(rot_wc.transpose() * truth.block<3, 3>(0, 0)), 0.5);
    }
}

// The forward walk runs in a room 4 m wide: in the default 6 m room the matches that the window
// search keeps lie mostly on the far wall, which a homography explains best, and the two motions
// of its decomposition triangulate the same points, so the initialiser refuses them as
// ambiguous all along the walk.
INSTANTIATE_TEST_SUITE_P(
    rendered, system_initialization,
    ::testing::Values(rendered_path{"sideways", tools::path_kind::sideways, {}},
                      narrow_room_path("forward", tools::path_kind::forward, 4.0)),
    [](const auto& info) { return info.param.name; });

TEST(system_initialization_on_rotation, builds_no_map) {
    const testing::captured_log log;
    rendered_run run(tools::path_kind::rotation, tools::room_options{});
    EXPECT_FALSE(run.feed_until_map_exists(60));
    EXPECT_TRUE(run.keyframes_by_id().empty());
    EXPECT_EQ(run.num_landmarks(), 0u);
    for (const auto& message : log.messages()) {
        ASSERT_EQ(message.rfind("new map created", 0), std::string::npos) << message;
        ASSERT_NE(message, "seems to be wrong initialization, resetting");
    }
}

}  // namespace
}  // namespace kestrel
