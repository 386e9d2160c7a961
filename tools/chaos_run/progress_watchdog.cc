/*
 * Aborts the process when a registered call stays open for too long. Callers enclose a call in
 * begin() and end() with the same name, while a background thread scans the open calls at
 * intervals. One mutex guards the map and the stop flag.
 */
#include "tools/chaos_run/progress_watchdog.h"

#include <cstdlib>
#include <iostream>

namespace kestrel {
namespace tools {

progress_watchdog::progress_watchdog(const std::chrono::seconds limit)
    : limit_(limit), thread_([this] { watch(); }) {}

progress_watchdog::~progress_watchdog() {
    {
        std::lock_guard<std::mutex> lock(mtx_);
        stop_ = true;
    }
    stop_cv_.notify_all();
    thread_.join();
}

void progress_watchdog::begin(const std::string& who, const std::string& what) {
    std::lock_guard<std::mutex> lock(mtx_);
    // Each name has one entry, so a second begin() under it replaces the text and restarts the
    // clock.
    open_[who] = {what, std::chrono::steady_clock::now()};
}

void progress_watchdog::end(const std::string& who) {
    std::lock_guard<std::mutex> lock(mtx_);
    open_.erase(who);
}

void progress_watchdog::watch() {
    std::unique_lock<std::mutex> lock(mtx_);
    // The lock is released during each 200 ms wait, so begin() and end() are held up only by a
    // scan.
    while (!stop_cv_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stop_; })) {
        const auto now = std::chrono::steady_clock::now();
        for (const auto& [who, call] : open_) {
            if (now - call.since > limit_) {
                std::cerr << "chaos_run: HANG: " << who << " has been in \"" << call.what
                          << "\" for more than " << limit_.count() << " s" << std::endl;
                std::abort();
            }
        }
    }
}

}  // namespace tools
}  // namespace kestrel
