// The tracking module while it has no map: it stays initialising until the initializer builds
// one, hands the initial keyframes to mapping and takes the newer one as its reference, and has
// a wrong initial map reset.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "kestrel/config.h"
#include "kestrel/data/bow_database.h"
#include "kestrel/data/bow_vocabulary.h"
#include "kestrel/data/frame.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/data/map_database.h"
#include "kestrel/global_optimization_module.h"
#include "kestrel/mapping_module.h"
#include "kestrel/publish/map_publisher.h"
#include "kestrel/system.h"
#include "kestrel/tracking_module.h"
#include "tests/support/captured_log.h"
#include "tests/support/command_runner.h"
#include "tests/support/synthetic_scene.h"
#include "tests/support/tiny_vocabulary.h"

namespace kestrel {
namespace {

// The rendering camera's configuration with some keys replaced.
std::shared_ptr<config> rendered_config(const std::string& overrides) {
    YAML::Node yaml = YAML::Load(testing::synthetic_scene::shared().config_yaml());
    for (const auto& key_and_value : YAML::Load(overrides)) {
        yaml[key_and_value.first.as<std::string>()] = key_and_value.second;
    }
    return std::make_shared<config>(yaml, "");
}

cv::Mat sideways_image(const unsigned int index) {
    const auto& scene = testing::synthetic_scene::shared();
    return scene.render(scene.path(tools::path_kind::sideways).at(index));
}

void reset_identifiers() {
    data::frame::next_id = 0;
    data::keyframe::next_id = 0;
    data::landmark::next_id = 0;
}

// A tracking module wired to mapping and global optimisation modules whose threads are not
// started, so that what tracking queues stays queued. The system (not started either) only
// receives reset requests.
class tracking_initialization : public ::testing::Test {
protected:
    tracking_initialization()
        : cfg_(rendered_config("{}")),
          bow_vocab_(testing::tiny_vocabulary()),
          bow_db_(&bow_vocab_),
          map_db_(),
          mapper_(&map_db_, true),
          global_optimizer_(&map_db_, &bow_db_, &bow_vocab_, false) {
        const std::string vocab_path = directory_.path() + "/tiny.vocab";
        testing::write_tiny_vocabulary_file(vocab_path);
        slam_ = std::make_unique<system>(cfg_, vocab_path);
        reset_identifiers();
        tracker_ =
            std::make_unique<tracking_module>(cfg_, slam_.get(), &map_db_, &bow_vocab_, &bow_db_);
        tracker_->set_mapping_module(&mapper_);
        tracker_->set_global_optimization_module(&global_optimizer_);
    }

    const std::shared_ptr<config> cfg_;
    testing::temporary_directory directory_;
    data::bow_vocabulary bow_vocab_;
    data::bow_database bow_db_;
    data::map_database map_db_;
    mapping_module mapper_;
    global_optimization_module global_optimizer_;
    std::unique_ptr<system> slam_;
    std::unique_ptr<tracking_module> tracker_;
};

TEST_F(tracking_initialization, stays_initializing_until_a_map_exists_then_queues_its_keyframes) {
    EXPECT_EQ(tracker_->tracking_state, tracker_state::not_initialized);

    // The first frame starts the initialisation and is its reference frame.
    const Eigen::Matrix4d first_pose = tracker_->track_monocular_image(sideways_image(0), 0.0);
    EXPECT_TRUE(first_pose.isIdentity(0.0));
    EXPECT_EQ(tracker_->tracking_state, tracker_state::initializing);
    EXPECT_EQ(tracker_->last_tracking_state, tracker_state::initializing);
    EXPECT_EQ(tracker_->get_initial_keypoints().size(), tracker_->curr_frm.keypts.size());
    EXPECT_FALSE(tracker_->get_initial_keypoints().empty());

    unsigned int index = 1;
    for (; index < 40 && tracker_->tracking_state == tracker_state::initializing; ++index) {
        tracker_->track_monocular_image(sideways_image(index), static_cast<double>(index));
        if (tracker_->tracking_state == tracker_state::initializing) {
            ASSERT_EQ(mapper_.get_num_queued_keyframes(), 0u);
            ASSERT_EQ(map_db_.get_num_keyframes(), 0u);
        }
    }
    ASSERT_EQ(tracker_->tracking_state, tracker_state::tracking) << "no map within 40 frames";
    EXPECT_EQ(tracker_->last_tracking_state, tracker_state::initializing);

    // Both keyframes wait for mapping; the frame has a pose, a reference keyframe and the
    // local map of both keyframes' landmarks.
    EXPECT_EQ(map_db_.get_num_keyframes(), 2u);
    EXPECT_EQ(mapper_.get_num_queued_keyframes(), 2u);
    EXPECT_TRUE(tracker_->curr_frm.pose_is_valid);
    ASSERT_NE(tracker_->curr_frm.ref_keyfrm, nullptr);
    EXPECT_EQ(map_db_.get_local_landmarks().size(), map_db_.get_num_landmarks());
    EXPECT_GE(map_db_.get_num_landmarks(), 50u);
}

// Both keyframes of a new map share every landmark, a tie for the reference keyframe: the newer
// one, made from the initialising frame itself, must win it whatever the keyframes' addresses.
// Tracking the next frames against the older one can leave their poses far along the short
// baseline. Each round resets and initialises again, with new keyframes at new addresses.
TEST_F(tracking_initialization, the_newest_of_the_tied_keyframes_is_the_reference) {
    for (unsigned int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        tracker_->reset();
        for (unsigned int index = 0;
             index < 40 && tracker_->tracking_state != tracker_state::tracking; ++index) {
            tracker_->track_monocular_image(sideways_image(index), static_cast<double>(index));
        }
        ASSERT_EQ(tracker_->tracking_state, tracker_state::tracking) << "no map within 40 frames";
        ASSERT_NE(tracker_->curr_frm.ref_keyfrm, nullptr);
        EXPECT_EQ(tracker_->curr_frm.ref_keyfrm->id, 1u);
    }
}

TEST(tracking_initialization_through_the_system, a_wrong_initial_map_is_reset_on_the_next_frame) {
    // No triangulation passes a zero reprojection error, yet with no minimum and no parallax
    // threshold the motion is accepted: the map has no landmark and is judged wrong.
    const auto cfg = rendered_config(
        "{Initializer.num_min_triangulated_pts: 0, Initializer.parallax_deg_threshold: 0, "
        "Initializer.reprojection_error_threshold: 0}");
    const testing::temporary_directory directory;
    const std::string vocab_path = directory.path() + "/tiny.vocab";
    testing::write_tiny_vocabulary_file(vocab_path);
    reset_identifiers();
    system slam(cfg, vocab_path);
    slam.startup();
    const testing::captured_log log;

    slam.feed_monocular_frame(sideways_image(0), 0.0);
    slam.feed_monocular_frame(sideways_image(15), 1.0);
    EXPECT_TRUE(log.contains("seems to be wrong initialization, resetting"));
    EXPECT_FALSE(log.contains("resetting system"));
    std::vector<data::keyframe*> keyfrms;
    // The refused map stays until the reset.
    EXPECT_EQ(slam.get_map_publisher()->get_keyframes(keyfrms), 2u);

    slam.feed_monocular_frame(sideways_image(16), 2.0);
    EXPECT_TRUE(log.contains("resetting system"));
    EXPECT_EQ(slam.get_map_publisher()->get_keyframes(keyfrms), 0u);
    slam.shutdown();
}

}  // namespace
}  // namespace kestrel
