// The global optimisation module's keyframe queue: the map's first keyframe is never queued, and
// a reset empties the queue. Its loop correction and the loop bundle adjustment it starts: the
// mapping module is resumed only when the user has not switched it off, and an exception in the
// adjustment ends the module's thread the way the system notices.
#include <yaml-cpp/yaml.h>
#include <atomic>
#include <memory>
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
        mapper_.request_pause();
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

}  // namespace
}  // namespace kestrel
