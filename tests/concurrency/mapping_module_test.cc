// What the mapping module adds to the shared request protocol: the keyframe queue across pauses
// and resets, force-to-run and the keyframe acceptability.
#include <array>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "kestrel/config.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/map_database.h"

#include "kestrel/mapping_module.h"
#include "tests/support/camera_yaml.h"
#include "tests/support/captured_log.h"
#include "tests/support/eventually.h"
#include "tests/support/frame_builder.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;

using testing::eventually;

// A running mapping module and a few keyframes to queue.
class mapping_module_queue : public ::testing::Test {
protected:
    void SetUp() override {
        const data::frame frm = testing::build_frame(cfg.camera.get(), {cv::KeyPoint(10, 10, 7)});
        // The map owns its keyframes, as it does those the mapping module registers.
        for (auto& keyfrm : keyfrms) {
            keyfrm = new data::keyframe(frm, &map_db, nullptr);
            map_db.add_keyframe(keyfrm);
        }
        thread = std::thread([this] { mapper.run(); });
        ASSERT_TRUE(log.wait_for("start mapping module"));
        ASSERT_TRUE(eventually([this] { return !mapper.is_terminated(); }));
    }

    void TearDown() override {
        mapper.request_terminate();
        thread.join();
    }

    data::keyframe* keyframe(const unsigned int i) { return keyfrms.at(i); }

    void pause() {
        mapper.request_pause(module::pause_requester::user);
        ASSERT_TRUE(eventually([this] { return mapper.is_paused(); }));
    }

    testing::captured_log log;
    const config cfg{YAML::Load(testing::perspective_camera_yaml()), ""};
    data::map_database map_db;
    std::array<data::keyframe*, 4> keyfrms{};
    mapping_module mapper{&map_db, true};
    std::thread thread;
};

TEST_F(mapping_module_queue, keyframes_queued_at_a_resume_are_mapped_after_it) {
    pause();
    mapper.queue_keyframe(keyframe(0));
    mapper.queue_keyframe(keyframe(1));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(mapper.get_num_queued_keyframes(), 2u);

    mapper.resume(module::pause_requester::user);
    ASSERT_TRUE(eventually([this] { return mapper.get_num_queued_keyframes() == 0; }));
    EXPECT_EQ(mapper.get_current_keyframe(), keyframe(1));
}

TEST_F(mapping_module_queue, pause_is_acknowledged_after_the_queue_is_drained) {
    for (unsigned int i = 0; i < 4; ++i) {
        mapper.queue_keyframe(keyframe(i));
    }
    mapper.request_pause(module::pause_requester::user);
    ASSERT_TRUE(eventually([this] { return mapper.is_paused(); }));
    EXPECT_EQ(mapper.get_num_queued_keyframes(), 0u);
    EXPECT_EQ(mapper.get_current_keyframe(), keyframe(3));
}

TEST_F(mapping_module_queue, reset_empties_the_queue_and_forgets_the_current_keyframe) {
    mapper.queue_keyframe(keyframe(0));
    ASSERT_TRUE(eventually([this] { return mapper.get_current_keyframe() == keyframe(0); }));

    pause();
    mapper.queue_keyframe(keyframe(1));
    mapper.request_reset();
    EXPECT_EQ(mapper.get_num_queued_keyframes(), 0u);
    EXPECT_EQ(mapper.get_current_keyframe(), nullptr);
    EXPECT_EQ(log.count("reset mapping module"), 1u);
}

// A keyframe that tracking made and mapping has not registered yet is in no table of the map:
// the reset hands it to the graveyard, so that the map clear that follows every reset frees it
// (the sanitizer build's leak check fails without). Keyframes already in the map stay its own.
TEST_F(mapping_module_queue, reset_hands_queued_keyframes_outside_the_map_to_its_clear) {
    pause();
    const data::frame frm = testing::build_frame(cfg.camera.get(), {cv::KeyPoint(10, 10, 7)});
    mapper.queue_keyframe(keyframe(0));
    mapper.queue_keyframe(new data::keyframe(frm, &map_db, nullptr));
    mapper.request_reset();
    EXPECT_EQ(mapper.get_num_queued_keyframes(), 0u);
    EXPECT_EQ(map_db.get_graveyard().get_num_buried(), 1u);
    EXPECT_EQ(map_db.get_num_keyframes(), keyfrms.size());

    map_db.clear();
    EXPECT_EQ(map_db.get_graveyard().get_num_buried(), 0u);
}

TEST_F(mapping_module_queue, force_to_run_holds_a_pause_off) {
    EXPECT_TRUE(mapper.set_force_to_run(true));
    mapper.request_pause(module::pause_requester::user);
    EXPECT_FALSE(mapper.pause_is_requested());
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(mapper.is_paused());

    EXPECT_TRUE(mapper.set_force_to_run(false));
    EXPECT_TRUE(mapper.pause_is_requested());
    ASSERT_TRUE(eventually([this] { return mapper.is_paused(); }));

    // Refused while paused, and the flag stays clear; clearing it always succeeds.
    EXPECT_FALSE(mapper.set_force_to_run(true));
    EXPECT_TRUE(mapper.pause_is_requested());
    EXPECT_TRUE(mapper.set_force_to_run(false));
}

TEST_F(mapping_module_queue, accepts_keyframes_only_while_idle) {
    ASSERT_TRUE(eventually([this] { return mapper.get_keyframe_acceptability(); }));
    pause();
    // A paused thread is inside its cycle, not between two.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(mapper.get_keyframe_acceptability());
    mapper.resume(module::pause_requester::user);
    EXPECT_TRUE(eventually([this] { return mapper.get_keyframe_acceptability(); }));
}

TEST(mapping_module, terminated_module_reads_paused) {
    testing::captured_log log;
    mapping_module mapper(nullptr, true);
    std::thread thread([&mapper] { mapper.run(); });
    ASSERT_TRUE(log.wait_for("start mapping module"));
    mapper.request_terminate();
    thread.join();
    EXPECT_TRUE(mapper.is_terminated());
    EXPECT_TRUE(mapper.is_paused());
    EXPECT_EQ(log.messages().back(), "terminate mapping module");
}

}  // namespace
}  // namespace kestrel
