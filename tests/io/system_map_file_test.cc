// A map built by the running system survives its file: stored after a mapping run and loaded by
// a new system, it has the same keyframes and landmarks, and the run's trajectory is written.
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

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

struct map_snapshot {
    std::map<unsigned int, Eigen::Matrix4d> keyfrm_poses;
    std::map<unsigned int, Eigen::Vector3d> lm_positions;
};

map_snapshot snapshot(system& slam) {
    map_snapshot snap;
    std::vector<data::keyframe*> keyfrms;
    slam.get_map_publisher()->get_keyframes(keyfrms);
    for (const data::keyframe* keyfrm : keyfrms) {
        snap.keyfrm_poses[keyfrm->id] = keyfrm->get_cam_pose();
    }
    std::vector<data::landmark*> lms;
    std::set<data::landmark*> local_lms;
    slam.get_map_publisher()->get_landmarks(lms, local_lms);
    for (const data::landmark* lm : lms) {
        snap.lm_positions[lm->id] = lm->get_pos_in_world();
    }
    return snap;
}

// A sideways walk through the shared scene, the tiny vocabulary and a map file path in a
// directory of the test's own.
class system_map_file : public ::testing::Test {
protected:
    system_map_file() { testing::write_tiny_vocabulary_file(vocab_path); }

    testing::temporary_directory directory;
    testing::captured_log log;
    const testing::synthetic_scene& scene = testing::synthetic_scene::shared();
    const std::shared_ptr<config> cfg =
        std::make_shared<config>(YAML::Load(scene.config_yaml()), "");
    const std::string vocab_path = directory.path() + "/tiny.vocab";
    const std::string map_path = directory.path() + "/map.msg";
    const std::vector<Eigen::Matrix4d> path = scene.path(tools::path_kind::sideways);
};

TEST_F(system_map_file, a_mapped_run_is_stored_reloaded_and_its_trajectory_written) {
    const std::string trajectory_path = directory.path() + "/trajectory.txt";

    map_snapshot stored;
    unsigned int num_tracked = 0;
    {
        // As in a new process: the origin keyframe is the one with id 0 (earlier tests of this
        // executable have advanced the counters, and only a reset sets them back).
        data::frame::next_id = 0;
        data::keyframe::next_id = 0;
        data::landmark::next_id = 0;
        system slam(cfg, vocab_path);
        slam.startup();
        // Up to the frame that initialises the map: the two keyframes and their landmarks.
        for (unsigned int i = 0; i < 40 && i < path.size() && num_tracked == 0; ++i) {
            const Eigen::Matrix4d pose = slam.feed_monocular_frame(scene.render(path[i]), i);
            num_tracked += pose.isIdentity(0.0) ? 0 : 1;
        }
        slam.shutdown();
        ASSERT_GT(num_tracked, 0u) << "the run built no map";
        stored = snapshot(slam);
        slam.save_map_database(map_path);
        slam.save_frame_trajectory(trajectory_path, "TUM");
    }
    ASSERT_GE(stored.keyfrm_poses.size(), 2u);
    ASSERT_GT(stored.lm_positions.size(), 0u);

    // TUM lines of 8 numbers for the frames with a recorded pose: the initialising frame, and
    // the reference frame of the initial map where tracking records it.
    std::ifstream trajectory(trajectory_path);
    std::string line;
    unsigned int num_lines = 0;
    while (std::getline(trajectory, line)) {
        std::istringstream fields(line);
        std::vector<double> values;
        double value = 0.0;
        while (fields >> value) {
            values.push_back(value);
        }
        EXPECT_EQ(values.size(), 8u) << line;
        ++num_lines;
    }
    EXPECT_GE(num_lines, 1u);
    EXPECT_LE(num_lines, 2u);

    system reloaded(cfg, vocab_path);
    reloaded.load_map_database(map_path);
    const map_snapshot loaded = snapshot(reloaded);
    EXPECT_TRUE(log.contains("decoding 2 keyframes to load"));
    ASSERT_EQ(loaded.keyfrm_poses.size(), stored.keyfrm_poses.size());
    for (const auto& id_pose : stored.keyfrm_poses) {
        ASSERT_EQ(loaded.keyfrm_poses.count(id_pose.first), 1u) << id_pose.first;
        EXPECT_TRUE(loaded.keyfrm_poses.at(id_pose.first).isApprox(id_pose.second, 1e-12));
    }
    EXPECT_EQ(loaded.lm_positions, stored.lm_positions);

    // The loaded map serves a localisation run.
    reloaded.startup(false);
    reloaded.feed_monocular_frame(scene.render(path[5]), 100.0);
    reloaded.shutdown();
}

// Loading clears the map, whose keyframes and landmarks the tracker, mapping and loop detection
// of a running system hold: it is refused, and the run goes on over the map it has (the
// sanitizer build reports any use of a freed object). After the shutdown the modules let go of
// the map first, and the stored one is loaded.
TEST_F(system_map_file, a_map_is_loaded_only_into_a_system_that_does_not_run) {
    data::frame::next_id = 0;
    data::keyframe::next_id = 0;
    data::landmark::next_id = 0;
    system slam(cfg, vocab_path);
    slam.startup();
    unsigned int frame = 0;
    bool tracked = false;
    for (; frame < 40 && frame < path.size() && !tracked; ++frame) {
        tracked = !slam.feed_monocular_frame(scene.render(path[frame]), frame).isIdentity(0.0);
    }
    ASSERT_TRUE(tracked) << "the run built no map";
    slam.save_map_database(map_path);

    EXPECT_THROW(slam.load_map_database(map_path), std::logic_error);
    for (const unsigned int end = frame + 5; frame < end && frame < path.size(); ++frame) {
        EXPECT_FALSE(slam.feed_monocular_frame(scene.render(path[frame]), frame).isIdentity(0.0))
            << frame;
    }
    slam.shutdown();

    slam.load_map_database(map_path);
    EXPECT_TRUE(log.contains("decoding 2 keyframes to load"));
    EXPECT_EQ(snapshot(slam).keyfrm_poses.size(), 2u);
}

}  // namespace
}  // namespace kestrel
