// The request protocol that the mapping and the global optimisation module threads share:
// start, pause, resume, reset and terminate, with their log lines and flags.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kestrel/global_optimization_module.h"
#include "kestrel/mapping_module.h"
#include "tests/support/captured_log.h"
#include "tests/support/eventually.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;

using testing::eventually;

struct mapping_traits {
    using module_type = mapping_module;
    static std::unique_ptr<mapping_module> make() {
        return std::make_unique<mapping_module>(nullptr, true);
    }
    static std::string line(const std::string& verb) { return verb + " mapping module"; }
};

struct global_optimization_traits {
    using module_type = global_optimization_module;
    static std::unique_ptr<global_optimization_module> make() {
        return std::make_unique<global_optimization_module>(nullptr, nullptr, nullptr, false);
    }
    static std::string line(const std::string& verb) {
        return verb + " global optimization module";
    }
};

// A module with its thread; the thread is terminated and joined at the end of each test.
template <typename Traits>
class module_protocol : public ::testing::Test {
protected:
    void SetUp() override { module = Traits::make(); }

    void start() {
        thread = std::thread([this] { module->run(); });
        ASSERT_TRUE(log.wait_for(Traits::line("start")));
        ASSERT_TRUE(eventually([this] { return !module->is_terminated(); }));
    }

    void stop() {
        if (thread.joinable()) {
            module->request_terminate();
            thread.join();
        }
    }

    void pause() {
        module->request_pause(kestrel::module::pause_requester::user);
        ASSERT_TRUE(eventually([this] { return module->is_paused(); }));
    }

    void TearDown() override { stop(); }

    testing::captured_log log;
    std::unique_ptr<typename Traits::module_type> module;
    std::thread thread;
};

using module_types = ::testing::Types<mapping_traits, global_optimization_traits>;
TYPED_TEST_SUITE(module_protocol, module_types);

TYPED_TEST(module_protocol, runs_from_start_to_terminate) {
    EXPECT_TRUE(this->module->is_terminated());
    this->start();
    EXPECT_FALSE(this->module->is_paused());

    this->stop();
    EXPECT_TRUE(this->module->is_terminated());
    EXPECT_EQ(this->log.messages().back(), TypeParam::line("terminate"));
}

TYPED_TEST(module_protocol, pause_is_acknowledged_and_resume_clears_it) {
    this->start();
    this->pause();
    EXPECT_EQ(this->log.count(TypeParam::line("pause")), 1u);

    // A paused thread stays paused until resumed.
    std::this_thread::sleep_for(30ms);
    EXPECT_TRUE(this->module->is_paused());

    this->module->resume(kestrel::module::pause_requester::user);
    EXPECT_FALSE(this->module->is_paused());
    EXPECT_EQ(this->log.count(TypeParam::line("resume")), 1u);

    // The request went with the resume: the thread does not pause again.
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(this->module->is_paused());
    EXPECT_EQ(this->log.count(TypeParam::line("pause")), 1u);
}

TYPED_TEST(module_protocol, a_pause_lasts_until_every_requester_has_resumed) {
    using kestrel::module::pause_requester;
    this->start();
    this->module->request_pause(pause_requester::file_access);
    this->pause();

    // One requester's resume leaves the other's pause in place.
    this->module->resume(pause_requester::user);
    std::this_thread::sleep_for(30ms);
    EXPECT_TRUE(this->module->is_paused());
    EXPECT_FALSE(this->log.contains(TypeParam::line("resume")));
    // A resume of a requester that holds no pause changes nothing either.
    this->module->resume(pause_requester::loop_BA);
    EXPECT_TRUE(this->module->is_paused());

    this->module->resume(pause_requester::file_access);
    EXPECT_FALSE(this->module->is_paused());
    EXPECT_EQ(this->log.count(TypeParam::line("resume")), 1u);
}

TYPED_TEST(module_protocol, reset_blocks_until_the_thread_has_reset) {
    this->start();
    this->module->request_reset();
    // The thread logged the reset before it released the caller.
    EXPECT_EQ(this->log.count(TypeParam::line("reset")), 1u);
}

TYPED_TEST(module_protocol, reset_during_a_pause_keeps_the_pause) {
    this->start();
    this->pause();

    this->module->request_reset();
    EXPECT_EQ(this->log.count(TypeParam::line("reset")), 1u);

    // The pause request outlives the reset: the next cycle pauses again, until resumed.
    ASSERT_TRUE(this->log.wait_for(TypeParam::line("pause"), 2));
    EXPECT_TRUE(this->module->is_paused());
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(this->log.count(TypeParam::line("pause")), 2u);

    this->module->resume(kestrel::module::pause_requester::user);
    EXPECT_FALSE(this->module->is_paused());
}

TYPED_TEST(module_protocol, terminate_ends_a_pause_without_resuming) {
    this->start();
    this->pause();

    this->stop();
    EXPECT_TRUE(this->module->is_terminated());
    EXPECT_FALSE(this->log.contains(TypeParam::line("resume")));

    // A terminated module is not resumed: nothing changes and nothing is logged.
    const auto num_messages = this->log.messages().size();
    const bool was_paused = this->module->is_paused();
    this->module->resume(kestrel::module::pause_requester::user);
    EXPECT_EQ(this->module->is_paused(), was_paused);
    EXPECT_EQ(this->log.messages().size(), num_messages);
}

TYPED_TEST(module_protocol, reset_of_a_module_without_thread_returns) {
    // Before start-up, and after termination, nobody could acknowledge the reset.
    this->module->request_reset();
    EXPECT_EQ(this->log.count(TypeParam::line("reset")), 1u);

    this->start();
    this->stop();
    this->module->request_reset();
    EXPECT_EQ(this->log.count(TypeParam::line("reset")), 2u);
}

TYPED_TEST(module_protocol, pause_requested_before_start_is_taken_at_start) {
    this->module->request_pause(kestrel::module::pause_requester::user);
    EXPECT_FALSE(this->module->is_paused());
    this->start();
    EXPECT_TRUE(eventually([this] { return this->module->is_paused(); }));
}

TYPED_TEST(module_protocol, pause_withdrawn_before_start_is_not_taken) {
    this->module->request_pause(kestrel::module::pause_requester::user);
    this->module->resume(kestrel::module::pause_requester::user);
    this->start();
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(this->module->is_paused());
    EXPECT_FALSE(this->log.contains(TypeParam::line("pause")));
}

}  // namespace
}  // namespace kestrel
