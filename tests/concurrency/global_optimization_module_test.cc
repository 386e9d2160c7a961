// The global optimisation module's keyframe queue: the map's first keyframe is never queued, and
// a reset empties the queue.
#include <yaml-cpp/yaml.h>
#include <memory>

#include <gtest/gtest.h>

#include "kestrel/config.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/map_database.h"
#include "kestrel/global_optimization_module.h"
#include "tests/support/camera_yaml.h"
#include "tests/support/captured_log.h"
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

}  // namespace
}  // namespace kestrel
