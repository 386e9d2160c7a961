// The mapping thread's step times, on explicit clock readings.
#include <chrono>

#include <gtest/gtest.h>

#include "kestrel/module/mapping_step_times.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using times = module::mapping_step_times;
using step = times::step;

TEST(mapping_step_times, busy_share_and_means_count_only_the_keyframes_that_ran_a_step) {
    const times::clock::time_point t0{};
    times step_times;
    step_times.start(t0);

    // Keyframe A: triangulation timed twice (12 ms in all) and a local BA of 30 ms.
    step_times.begin_keyframe(t0 + 10ms);
    step_times.add(step::triangulation, 5ms);
    step_times.add(step::triangulation, 7ms);
    step_times.add(step::local_BA, 30ms);
    step_times.end_keyframe(t0 + 60ms);
    EXPECT_DOUBLE_EQ(step_times.keyframe_ms(step::triangulation), 12.0);
    EXPECT_DOUBLE_EQ(step_times.last_keyframe_ms(), 50.0);

    // Keyframe B: cut short after triangulation.
    step_times.begin_keyframe(t0 + 100ms);
    EXPECT_DOUBLE_EQ(step_times.keyframe_ms(step::triangulation), 0.0);
    step_times.add(step::triangulation, 8ms);
    step_times.end_keyframe(t0 + 110ms);

    EXPECT_EQ(step_times.num_keyframes(), 2u);
    EXPECT_DOUBLE_EQ(step_times.mean_ms(step::triangulation), 10.0);
    EXPECT_DOUBLE_EQ(step_times.mean_ms(step::local_BA), 30.0);
    EXPECT_DOUBLE_EQ(step_times.mean_ms(step::fusion), 0.0);
    // 60 ms of 200 ms mapping keyframes.
    EXPECT_DOUBLE_EQ(step_times.busy_share(t0 + 200ms), 0.3);
    EXPECT_DOUBLE_EQ(step_times.elapsed_s(t0 + 200ms), 0.2);
    EXPECT_DOUBLE_EQ(step_times.busy_share(t0), 0.0);

    // A restart forgets everything.
    step_times.start(t0 + 1s);
    EXPECT_EQ(step_times.num_keyframes(), 0u);
    EXPECT_DOUBLE_EQ(step_times.busy_share(t0 + 2s), 0.0);
}

}  // namespace
}  // namespace kestrel
