/*
 * Runs a body on its own thread and keeps exceptions from leaving it. The constructor starts the
 * thread at once, run() records the outcome in two atomic flags that other threads may poll, and
 * the destructor waits for the thread.
 */
#include "kestrel/util/guarded_thread.h"

#include <exception>

#include <spdlog/spdlog.h>

namespace kestrel {
namespace util {

// The thread uses this object's name and flags immediately, so thread_ must stay the last member
// declared: members are initialised in declaration order.
guarded_thread::guarded_thread(std::string name, std::function<void()> body,
                               std::function<void()> on_failure)
    : name_(std::move(name)),
      thread_([this, body = std::move(body), on_failure = std::move(on_failure)] {
          run(body, on_failure);
      }) {}

guarded_thread::~guarded_thread() { join(); }

bool guarded_thread::has_finished() const { return has_finished_.load(); }

bool guarded_thread::has_failed() const { return has_failed_.load(); }

// A second call does nothing, because a joined thread is no longer joinable.
void guarded_thread::join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

void guarded_thread::run(const std::function<void()>& body,
                         const std::function<void()>& on_failure) {
    try {
        body();
    } catch (const std::exception& e) {
        spdlog::critical("{} stopped by an exception: {}", name_, e.what());
        has_failed_.store(true);
    } catch (...) {
        spdlog::critical("{} stopped by an unknown exception", name_);
        has_failed_.store(true);
    }
    // The failure flag is already set when the handler runs. An empty handler is skipped.
    if (has_failed_.load() && on_failure) {
        try {
            on_failure();
        } catch (...) {
            spdlog::critical("{}: the failure handler threw as well", name_);
        }
    }
    // Stored last, so whoever reads true also sees the final failure flag and knows the handler
    // has ended.
    has_finished_.store(true);
}

}  // namespace util
}  // namespace kestrel
