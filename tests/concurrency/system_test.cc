// The system facade with its two module threads: start-up and shutdown, the reset handshake,
// the tracker's pause, the mapping switch and the pause of the other threads around the map and
// trajectory files.
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "kestrel/config.h"
#include "kestrel/publish/frame_publisher.h"
#include "kestrel/publish/map_publisher.h"
#include "kestrel/system.h"
#include "tests/support/camera_yaml.h"
#include "tests/support/captured_log.h"
#include "tests/support/command_runner.h"
#include "tests/support/eventually.h"
#include "tests/support/natural_image.h"
#include "tests/support/tiny_vocabulary.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;

using testing::eventually;

// A system over a 640 x 480 monocular camera and the tiny vocabulary, with its log captured.
class system_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string vocab_path = directory.path() + "/tiny.vocab";
        testing::write_tiny_vocabulary_file(vocab_path);
        const auto cfg =
            std::make_shared<config>(YAML::Load(testing::perspective_camera_yaml()), "");
        slam = std::make_unique<system>(cfg, vocab_path);
    }

    void TearDown() override { slam.reset(); }

    Eigen::Matrix4d feed(const double timestamp) {
        return slam->feed_monocular_frame(image, timestamp);
    }

    int index_of(const std::string& text) const { return log.index_of(text); }

    testing::temporary_directory directory;
    testing::captured_log log;
    std::unique_ptr<system> slam;
    const cv::Mat image = testing::render_natural_image(640, 480, 7);
};

TEST_F(system_fixture, builds_its_parts_in_order) {
    const char* const parts[] = {
        "CONSTRUCT: system",
        "CONSTRUCT: data::camera_database",
        "CONSTRUCT: data::map_database",
        "CONSTRUCT: data::bow_database",
        "CONSTRUCT: publish::frame_publisher",
        "CONSTRUCT: publish::map_publisher",
        "CONSTRUCT: tracking_module",
        "CONSTRUCT: mapping_module",
        "CONSTRUCT: global_optimization_module",
    };
    int previous = -1;
    for (const char* part : parts) {
        SCOPED_TRACE(part);
        const int index = index_of(part);
        EXPECT_GT(index, previous);
        previous = index;
    }
    EXPECT_LT(index_of("loading ORB vocabulary: " + directory.path() + "/tiny.vocab"),
              index_of("CONSTRUCT: data::camera_database"));
    // No thread runs before startup.
    EXPECT_FALSE(log.contains("start mapping module"));
}

TEST_F(system_fixture, starts_and_shuts_down_both_module_threads_in_order) {
    slam->startup();
    ASSERT_TRUE(log.wait_for("start mapping module"));
    ASSERT_TRUE(log.wait_for("start global optimization module"));
    EXPECT_LT(index_of("startup SLAM system"), index_of("start mapping module"));

    slam->shutdown();
    // Both threads had ended before the system reported the shutdown.
    EXPECT_LT(index_of("terminate mapping module"), index_of("shutdown SLAM system"));
    EXPECT_LT(index_of("terminate global optimization module"), index_of("shutdown SLAM system"));

    slam.reset();
    // The modules and databases go before the system's line, the configuration after it.
    EXPECT_LT(index_of("DESTRUCT: data::map_database"), index_of("DESTRUCT: system"));
    EXPECT_LT(index_of("DESTRUCT: system"), index_of("DESTRUCT: config"));
    EXPECT_LT(index_of("DESTRUCT: global_optimization_module"),
              index_of("DESTRUCT: mapping_module"));
    EXPECT_LT(index_of("DESTRUCT: mapping_module"), index_of("DESTRUCT: tracking_module"));
}

TEST_F(system_fixture, destroying_a_running_system_shuts_it_down) {
    slam->startup();
    slam.reset();
    EXPECT_TRUE(log.contains("terminate mapping module"));
    EXPECT_TRUE(log.contains("terminate global optimization module"));
    EXPECT_LT(index_of("shutdown SLAM system"), index_of("DESTRUCT: system"));
}

TEST_F(system_fixture, two_reset_requests_cause_one_reset_before_the_next_frame) {
    slam->startup();
    feed(0.0);
    slam->request_reset();
    slam->request_reset();
    EXPECT_FALSE(log.contains("resetting system"));

    feed(1.0);
    EXPECT_EQ(log.count("resetting system"), 1u);
    EXPECT_EQ(log.count("reset mapping module"), 1u);
    EXPECT_EQ(log.count("reset global optimization module"), 1u);
    // The map is cleared only after both module threads have reset.
    const int cleared = index_of("clear map database");
    ASSERT_GE(cleared, 0);
    EXPECT_LT(index_of("reset mapping module"), cleared);
    EXPECT_LT(index_of("reset global optimization module"), cleared);

    feed(2.0);
    EXPECT_EQ(log.count("resetting system"), 1u);
    slam->shutdown();
}

TEST_F(system_fixture, every_frame_returns_a_defined_pose_and_reaches_the_publisher) {
    slam->startup();
    // Without a map no frame has a pose: the identity comes back.
    EXPECT_EQ(feed(0.0), Eigen::Matrix4d::Identity());
    EXPECT_EQ(feed(1.0), Eigen::Matrix4d::Identity());
    const cv::Mat drawn = slam->get_frame_publisher()->draw_frame(false);
    EXPECT_EQ(drawn.size(), cv::Size(640, 480));
    EXPECT_EQ(slam->get_map_publisher()->get_current_cam_pose(), Eigen::Matrix4d::Identity());
    slam->shutdown();
}

TEST_F(system_fixture, startup_without_initialisation_treats_the_first_frame_as_lost) {
    slam->startup(false);
    feed(0.0);
    // Lost within five seconds of the (absent) initial frame: a reset for the next frame.
    EXPECT_TRUE(log.contains("tracking lost within 5 sec after initialization"));
    EXPECT_FALSE(log.contains("resetting system"));
    feed(1.0);
    EXPECT_EQ(log.count("resetting system"), 1u);
    slam->shutdown();
}

TEST_F(system_fixture, a_paused_tracker_holds_the_frame_until_resumed) {
    slam->startup();
    slam->pause_tracker();

    std::atomic<bool> returned{false};
    std::thread worker([this, &returned] {
        feed(0.0);
        returned = true;
    });
    ASSERT_TRUE(log.wait_for("pause tracking module"));
    EXPECT_TRUE(slam->tracker_is_paused());
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(returned.load());

    slam->resume_tracker();
    worker.join();
    EXPECT_TRUE(returned.load());
    EXPECT_FALSE(slam->tracker_is_paused());
    EXPECT_LT(index_of("pause tracking module"), index_of("resume tracking module"));
    // The time held is the feed's paused time, which the drivers keep out of the tracking times;
    // a feed that is not held waited for nothing.
    EXPECT_GE(slam->get_last_feed_paused_seconds(), 0.05);
    feed(1.0);
    EXPECT_EQ(slam->get_last_feed_paused_seconds(), 0.0);
    // The held frame was tracked: the publisher shows its step.
    const cv::Mat drawn = slam->get_frame_publisher()->draw_frame(false);
    EXPECT_EQ(drawn.size(), cv::Size(640, 480));
    slam->shutdown();
}

TEST_F(system_fixture, mapping_switch_waits_for_the_mapping_thread) {
    slam->startup();
    EXPECT_TRUE(slam->mapping_module_is_enabled());

    slam->disable_mapping_module();
    EXPECT_FALSE(slam->mapping_module_is_enabled());
    EXPECT_TRUE(log.contains("pause mapping module"));

    slam->enable_mapping_module();
    EXPECT_TRUE(slam->mapping_module_is_enabled());
    EXPECT_TRUE(log.contains("resume mapping module"));
    EXPECT_FALSE(
        log.contains("please call system::disable_mapping_module() after system::startup()"));
    slam->shutdown();
}

TEST_F(system_fixture, mapping_switch_before_startup_does_not_block) {
    slam->disable_mapping_module();
    EXPECT_TRUE(
        log.contains("please call system::disable_mapping_module() after system::startup()"));

    // The pause is taken as soon as the thread runs.
    slam->startup();
    EXPECT_TRUE(eventually([this] { return !slam->mapping_module_is_enabled(); }));
    slam->enable_mapping_module();
    EXPECT_TRUE(slam->mapping_module_is_enabled());
    slam->shutdown();
}

TEST_F(system_fixture, enabling_mapping_before_startup_withdraws_a_disable) {
    slam->disable_mapping_module();
    slam->enable_mapping_module();
    EXPECT_TRUE(
        log.contains("please call system::enable_mapping_module() after system::startup()"));
    slam->startup();
    std::this_thread::sleep_for(30ms);
    EXPECT_TRUE(slam->mapping_module_is_enabled());
    slam->shutdown();
}

TEST_F(system_fixture, file_operations_resume_the_other_threads_also_when_they_throw) {
    EXPECT_THROW(slam->load_map_database(directory.path() + "/none.msg"), std::runtime_error);
    slam->startup();
    const std::string unwritable = directory.path() + "/missing/map.msg";
    EXPECT_THROW(slam->save_map_database(unwritable), std::runtime_error);
    // Without tracked frames the trajectory writer only warns.
    EXPECT_NO_THROW(slam->save_frame_trajectory(directory.path() + "/traj.txt", "TUM"));
    EXPECT_EQ(log.count("pause mapping module"), 2u);
    EXPECT_EQ(log.count("resume mapping module"), 2u);
    EXPECT_EQ(log.count("pause global optimization module"), 2u);
    EXPECT_EQ(log.count("resume global optimization module"), 2u);
    EXPECT_TRUE(slam->mapping_module_is_enabled());

    // Mapping switched off stays off.
    slam->disable_mapping_module();
    EXPECT_THROW(slam->save_map_database(unwritable), std::runtime_error);
    EXPECT_FALSE(slam->mapping_module_is_enabled());
    slam->shutdown();

    // After shutdown nothing is paused or resumed.
    const auto resumed = log.count("resume mapping module");
    EXPECT_THROW(slam->save_map_database(unwritable), std::runtime_error);
    EXPECT_EQ(log.count("resume mapping module"), resumed);
}

// A map is stored while the modules run, but loaded only into a system that does not run: the
// load would free what the running modules hold. After a shutdown the modules first drop it.
TEST_F(system_fixture, stores_while_running_and_loads_only_while_stopped) {
    slam->startup();
    const std::string path = directory.path() + "/map.msg";
    slam->save_map_database(path);
    EXPECT_TRUE(log.contains("save the MessagePack file of database to " + path));

    EXPECT_THROW(slam->load_map_database(path), std::logic_error);
    EXPECT_TRUE(log.contains("please call system::load_map_database() before system::startup()"));
    EXPECT_FALSE(log.contains("load the MessagePack file of database from " + path));
    EXPECT_TRUE(slam->mapping_module_is_enabled());

    slam->shutdown();
    slam->load_map_database(path);
    ASSERT_GE(index_of("reset mapping module"), 0);
    EXPECT_LT(index_of("reset mapping module"),
              index_of("load the MessagePack file of database from " + path));
    EXPECT_TRUE(log.contains("decoding 0 keyframes to load"));
}

TEST_F(system_fixture, terminate_request_stays_set) {
    EXPECT_FALSE(slam->terminate_is_requested());
    slam->request_terminate();
    slam->startup();
    slam->shutdown();
    EXPECT_TRUE(slam->terminate_is_requested());
}

TEST_F(system_fixture, loop_detector_switch) {
    EXPECT_TRUE(slam->loop_detector_is_enabled());
    slam->disable_loop_detector();
    EXPECT_FALSE(slam->loop_detector_is_enabled());
    slam->enable_loop_detector();
    EXPECT_TRUE(slam->loop_detector_is_enabled());
    EXPECT_TRUE(log.contains("disable loop detector"));
    EXPECT_TRUE(log.contains("enable loop detector"));
}

}  // namespace
}  // namespace kestrel
