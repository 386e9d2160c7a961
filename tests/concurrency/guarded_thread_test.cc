// A module thread whose body throws is reported and handed to its failure handler instead of
// ending the process.
#include <atomic>
#include <stdexcept>

#include <gtest/gtest.h>

#include "kestrel/global_optimization_module.h"
#include "kestrel/mapping_module.h"
#include "kestrel/util/guarded_thread.h"
#include "tests/support/captured_log.h"

namespace kestrel {
namespace {

TEST(guarded_thread, reports_an_exception_and_calls_the_failure_handler) {
    testing::captured_log log;
    std::atomic<int> failures{0};
    {
        util::guarded_thread thread(
            "worker", [] { throw std::runtime_error("broken keyframe"); },
            [&failures] { ++failures; });
        thread.join();
        EXPECT_TRUE(thread.has_finished());
        EXPECT_TRUE(thread.has_failed());
    }
    EXPECT_EQ(failures.load(), 1);
    EXPECT_TRUE(log.contains("worker stopped by an exception: broken keyframe"));
}

TEST(guarded_thread, a_body_that_returns_is_no_failure) {
    std::atomic<int> failures{0};
    std::atomic<bool> ran{false};
    util::guarded_thread thread(
        "worker", [&ran] { ran = true; }, [&failures] { ++failures; });
    thread.join();
    EXPECT_TRUE(ran.load());
    EXPECT_FALSE(thread.has_failed());
    EXPECT_EQ(failures.load(), 0);
}

TEST(guarded_thread, a_module_left_by_an_exception_reads_terminated) {
    // Whoever waits for the module (a reset, a pause, the shutdown) is then released.
    testing::captured_log log;
    mapping_module mapper(nullptr, true);
    global_optimization_module global_optimizer(nullptr, nullptr, nullptr, false);
    mapper.set_global_optimization_module(&global_optimizer);
    std::atomic<bool> failed{false};
    util::guarded_thread thread(
        "mapping module", [&mapper] { mapper.run(); }, [&failed] { failed = true; });
    ASSERT_TRUE(log.wait_for("start mapping module"));

    // Handing a null keyframe on throws on the mapping thread.
    mapper.queue_keyframe(nullptr);
    thread.join();
    EXPECT_TRUE(failed.load());
    EXPECT_TRUE(mapper.is_terminated());
    EXPECT_TRUE(mapper.is_paused());
    EXPECT_TRUE(log.contains("terminate mapping module"));
    mapper.request_reset();
    mapper.resume(module::pause_requester::user);
}

}  // namespace
}  // namespace kestrel
