// The global optimisation module's keyframe queue: the map's first keyframe is never queued, and
// a reset empties the queue. Its loop correction and the loop bundle adjustment it starts: the
// mapping module is resumed only when the user has not switched it off, another requester's
// resume does not end the correction's pause, a reset is not held up by the correction's wait
// for mapping, and an exception in the adjustment ends the module's thread the way the system
// notices.
#include <yaml-cpp/yaml.h>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "kestrel/config.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/map_database.h"
#include "kestrel/global_optimization_module.h"
#include "kestrel/mapping_module.h"
#include "kestrel/tracking_module.h"
#include "kestrel/util/guarded_thread.h"
#include "tests/support/camera_yaml.h"
#include "tests/support/captured_log.h"
#include "tests/support/drifted_loop_map.h"
#include "tests/support/eventually.h"
#include "tests/support/frame_builder.h"

namespace kestrel {
namespace {

TEST(global_optimization_module_queue, drops_keyframe_0_and_empties_on_reset) {
    testing::captured_log log;
    const config cfg(YAML::Load(testing::perspective_camera_yaml()), "");
    data::map_database map_db;
    data::keyframe::next_id = 0;
    const data::frame frm = testing::build_frame(cfg.camera.get(), {cv::KeyPoint(10, 10, 7)});
    data::keyframe origin(frm, &map_db, nullptr);
    data::keyframe second(frm, &map_db, nullptr);
    ASSERT_EQ(origin.id, 0u);
    ASSERT_EQ(second.id, 1u);

    // The queue is examined only by the thread, which is not started here.
    global_optimization_module global_optimizer(&map_db, nullptr, nullptr, false);
    global_optimizer.queue_keyframe(&origin);
    EXPECT_EQ(global_optimizer.get_num_queued_keyframes(), 0u);
    global_optimizer.queue_keyframe(&second);
    global_optimizer.queue_keyframe(&second);
    EXPECT_EQ(global_optimizer.get_num_queued_keyframes(), 2u);

    global_optimizer.request_reset();
    EXPECT_EQ(global_optimizer.get_num_queued_keyframes(), 0u);
    EXPECT_TRUE(log.contains("reset global optimization module"));
    EXPECT_THROW(global_optimizer.queue_keyframe(nullptr), std::invalid_argument);
}

// Exposes the correction, which the loop detector's result normally starts.
class open_global_optimization_module : public global_optimization_module {
public:
    using global_optimization_module::correct_loop;
    using global_optimization_module::global_optimization_module;

    void correct(const testing::drifted_loop_map& map) {
        correct_loop({map.current_keyframe(), map.loop_keyframe(), map.Sim3_world_to_current(),
                      map.current_matched_landmarks(), map.loop_neighborhood_landmarks()});
    }
};

// A drifted loop, a running mapping module (without keyframes to map) and a tracker whose
// mapping switch the user may turn off, wired to the module as the system wires them.
class loop_correction_threads : public ::testing::Test {
protected:
    loop_correction_threads()
        : cfg_(std::make_shared<config>(YAML::Load(testing::perspective_camera_yaml()), "")),
          map_(30, 0.17, 0.2, 5),
          tracker_(cfg_, nullptr, &map_.map_db, nullptr, nullptr),
          mapper_(nullptr, true),
          module_(&map_.map_db, nullptr, nullptr, false) {
        module_.set_tracking_module(&tracker_);
        module_.set_mapping_module(&mapper_);
        mapping_thread_ = std::thread([this] { mapper_.run(); });
        EXPECT_TRUE(log_.wait_for("start mapping module"));
    }

    ~loop_correction_threads() override {
        mapper_.request_terminate();
        mapping_thread_.join();
    }

    // What the system's switch does: pause, wait for it, tell the tracker.
    void disable_mapping() {
        mapper_.request_pause(module::pause_requester::user);
        EXPECT_TRUE(testing::eventually([this] { return mapper_.is_paused(); }));
        tracker_.set_mapping_module_status(false);
    }

    testing::captured_log log_;
    const std::shared_ptr<config> cfg_;
    testing::drifted_loop_map map_;
    tracking_module tracker_;
    mapping_module mapper_;
    open_global_optimization_module module_;
    std::thread mapping_thread_;
};

TEST_F(loop_correction_threads, mapping_switched_off_by_the_user_stays_paused) {
    for (const bool mapping_enabled : {true, false}) {
        SCOPED_TRACE(mapping_enabled);
        if (!mapping_enabled) {
            disable_mapping();
        }
        const unsigned int num_updates = log_.count("updated the map");
        module_.correct(map_);
        if (!mapping_enabled) {
            EXPECT_TRUE(mapper_.is_paused());
        }
        // The adjustment's write-back pauses mapping again and leaves it as the user set it.
        ASSERT_TRUE(log_.wait_for("updated the map", num_updates + 1));
        ASSERT_TRUE(testing::eventually([this] { return !module_.loop_BA_is_running(); }));
        EXPECT_NE(mapper_.is_paused(), mapping_enabled);
    }
}

// A keypoint on a pyramid level that its keyframe does not have, as a damaged map file may hold,
// makes the bundle adjustment throw on its own thread: the exception is reported, the adjuster
// ends idle, and the module's thread ends by an exception, which the system's failure handler
// sees.
TEST_F(loop_correction_threads, an_exception_in_the_loop_bundle_adjustment_ends_the_module) {
    const std::vector<cv::KeyPoint> keypts{cv::KeyPoint(320.0f, 240.0f, 31.0f, -1.0f, 0.0f, 12)};
    camera::eigen_alloc_vector_3d bearings;
    map_.camera->convert_keypoints_to_bearings(keypts, bearings);
    const std::vector<float> no_values(1, -1.0f);
    auto* damaged_keyfrm =
        new data::keyframe(100, 100, 10.0, Eigen::Matrix4d::Identity(), map_.camera.get(), 40.0f, 1,
                           keypts, keypts, bearings, no_values, no_values,
                           cv::Mat::zeros(1, 32, CV_8U), 8, 1.2f, nullptr, nullptr, &map_.map_db);
    map_.map_db.add_keyframe(damaged_keyfrm);
    data::keyframe* ref_keyfrm = map_.keyfrms.at(10);
    auto* lm = new data::landmark(Eigen::Vector3d(0, 0, 3), ref_keyfrm, &map_.map_db);
    map_.map_db.add_landmark(lm);
    lm->add_observation(ref_keyfrm, 0);
    lm->add_observation(damaged_keyfrm, 0);

    std::atomic<bool> module_failed{false};
    util::guarded_thread module_thread(
        "global optimization module", [this] { module_.run(); },
        [&module_failed] { module_failed.store(true); });
    ASSERT_TRUE(log_.wait_for("start global optimization module"));

    module_.correct(map_);
    EXPECT_TRUE(testing::eventually([&module_failed] { return module_failed.load(); }));
    module_thread.join();
    EXPECT_TRUE(module_thread.has_failed());
    EXPECT_TRUE(module_.is_terminated());
    EXPECT_FALSE(module_.loop_BA_is_running());
    EXPECT_FALSE(mapper_.is_paused());
    const auto messages = log_.messages();
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& message) {
        return message.rfind("loop bundle adjustment stopped by an exception", 0) == 0;
    }));
}

// A module whose loop detector finds the drifted map's loop at its current keyframe, so that the
// correction runs on the module's own thread as it does in a run.
class module_finding_the_loop : public global_optimization_module {
public:
    explicit module_finding_the_loop(testing::drifted_loop_map& map)
        : global_optimization_module(&map.map_db, nullptr, nullptr, false), map_(map) {}

protected:
    std::optional<detected_loop> detect_loop(data::keyframe* keyfrm) override {
        if (keyfrm != map_.current_keyframe()) {
            return std::nullopt;
        }
        return detected_loop{map_.current_keyframe(), map_.loop_keyframe(),
                             map_.Sim3_world_to_current(), map_.current_matched_landmarks(),
                             map_.loop_neighborhood_landmarks()};
    }

private:
    const testing::drifted_loop_map& map_;
};

// While the correction waits for mapping to pause (force-to-run holds the pause off, as the
// keyframe inserter does for a moment), another requester ends a pause of its own: the user's
// switch, the loop bundle adjustment's write-back or the system after a file operation. The
// correction's pause must outlive that resume, so that the loop is closed once mapping may
// pause, and the tracker's reset of both modules must return; with mapping held off until the
// reset, the correction gives up and leaves the loop open.
TEST(loop_correction_pause,
     a_resume_of_another_requester_during_the_handshake_does_not_hang_reset) {
    using module::pause_requester;
    struct handshake_case {
        const char* name;
        std::optional<pause_requester> resumer;
        bool mapping_may_pause;
    };
    const handshake_case cases[] = {
        {"the user's switch", pause_requester::user, true},
        {"the loop bundle adjustment's write-back", pause_requester::loop_BA, true},
        {"the system after a file operation", pause_requester::file_access, true},
        {"nobody, mapping held off until the reset", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::captured_log log;
        testing::drifted_loop_map map(30, 0.17, 0.2, 5);
        mapping_module mapper(nullptr, true);
        module_finding_the_loop module(map);
        module.set_mapping_module(&mapper);
        std::thread mapping_thread([&mapper] { mapper.run(); });
        std::thread module_thread([&module] { module.run(); });
        ASSERT_TRUE(log.wait_for("start mapping module"));
        ASSERT_TRUE(log.wait_for("start global optimization module"));

        ASSERT_TRUE(mapper.set_force_to_run(true));
        module.queue_keyframe(map.current_keyframe());
        ASSERT_TRUE(log.wait_for("mapping module: pause requested by loop correction"));
        if (c.resumer) {
            mapper.resume(*c.resumer);
        }
        if (c.mapping_may_pause) {
            ASSERT_TRUE(mapper.set_force_to_run(false));
            EXPECT_TRUE(testing::eventually(
                [&map] { return map.current_keyframe()->graph_node->has_loop_edge(); }));
        }

        // What the tracking module's reset does, on a thread of its own so that a hang shows.
        std::future<void> reset = std::async(std::launch::async, [&mapper, &module] {
            mapper.request_reset();
            module.request_reset();
        });
        const bool reset_returned =
            reset.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        EXPECT_TRUE(reset_returned);
        if (!reset_returned) {
            // Unblocks the correction, so that the threads can be joined.
            mapper.request_pause(pause_requester::loop_correction);
        }
        mapper.set_force_to_run(false);
        reset.wait();

        if (!c.mapping_may_pause) {
            EXPECT_TRUE(
                log.contains("loop correction abandoned: the module is reset or terminated"));
            EXPECT_FALSE(map.current_keyframe()->graph_node->has_loop_edge());
        }
        // The correction's pause ended with it: nobody holds one now.
        EXPECT_TRUE(testing::eventually([&mapper, &module] {
            return !module.loop_BA_is_running() && !mapper.pause_is_requested() &&
                   !mapper.is_paused();
        }));

        module.request_terminate();
        mapper.request_terminate();
        module_thread.join();
        mapping_thread.join();
    }
}

}  // namespace
}  // namespace kestrel
