#include "kestrel/module/request_protocol.h"

#include <chrono>
#include <thread>
#include <utility>

#include <spdlog/spdlog.h>

namespace kestrel {
namespace module {
namespace {

constexpr std::chrono::milliseconds wait_poll_interval(3);

}  // namespace

request_protocol::request_protocol(std::string module_name)
    : module_name_(std::move(module_name)) {}

void request_protocol::mark_running() {
    std::lock_guard<std::mutex> lock(mtx_terminate_);
    is_terminated_ = false;
}

void request_protocol::mark_terminated(const bool also_paused) {
    std::lock_guard<std::mutex> lock_pause(mtx_pause_);
    std::lock_guard<std::mutex> lock_terminate(mtx_terminate_);
    if (also_paused) {
        is_paused_ = true;
    }
    is_terminated_ = true;
}

void request_protocol::pause_and_wait() {
    {
        std::lock_guard<std::mutex> lock(mtx_pause_);
        spdlog::info("pause {}", module_name_);
        is_paused_ = true;
    }
    while (is_paused() && !terminate_is_requested() && !reset_is_requested()) {
        std::this_thread::sleep_for(wait_poll_interval);
    }
}

bool request_protocol::reset_if_requested(const std::function<void()>& reset) {
    std::lock_guard<std::mutex> lock(mtx_reset_);
    if (!reset_is_requested_) {
        return false;
    }
    reset();
    reset_is_requested_ = false;
    return true;
}

void request_protocol::request_pause(const std::function<void()>& while_locked) {
    std::lock_guard<std::mutex> lock(mtx_pause_);
    pause_is_requested_ = true;
    if (while_locked) {
        while_locked();
    }
}

bool request_protocol::pause_is_requested() const {
    std::lock_guard<std::mutex> lock(mtx_pause_);
    return pause_is_requested_ && !force_to_run_;
}

bool request_protocol::is_paused() const {
    std::lock_guard<std::mutex> lock(mtx_pause_);
    return is_paused_;
}

void request_protocol::resume() {
    std::lock_guard<std::mutex> lock_pause(mtx_pause_);
    std::lock_guard<std::mutex> lock_terminate(mtx_terminate_);
    if (is_terminated_) {
        // A module that has not started yet forgets the request, so that a pause requested
        // before startup can also be withdrawn before it; a terminated one stays as it is.
        if (!terminate_is_requested_) {
            pause_is_requested_ = false;
        }
        return;
    }
    pause_is_requested_ = false;
    is_paused_ = false;
    spdlog::info("resume {}", module_name_);
}

bool request_protocol::set_force_to_run(const bool force_to_run) {
    std::lock_guard<std::mutex> lock(mtx_pause_);
    if (force_to_run && is_paused_) {
        return false;
    }
    force_to_run_ = force_to_run;
    return true;
}

void request_protocol::request_reset(const std::function<void()>& reset_here) {
    {
        std::lock_guard<std::mutex> lock(mtx_reset_);
        reset_is_requested_ = true;
    }
    while (true) {
        {
            std::lock_guard<std::mutex> lock(mtx_reset_);
            if (!reset_is_requested_) {
                return;
            }
            // A thread that has ended (or never started) cannot acknowledge the reset.
            if (is_terminated()) {
                reset_here();
                reset_is_requested_ = false;
                return;
            }
        }
        std::this_thread::sleep_for(wait_poll_interval);
    }
}

bool request_protocol::reset_is_requested() const {
    std::lock_guard<std::mutex> lock(mtx_reset_);
    return reset_is_requested_;
}

void request_protocol::request_terminate() {
    std::lock_guard<std::mutex> lock(mtx_terminate_);
    terminate_is_requested_ = true;
}

bool request_protocol::terminate_is_requested() const {
    std::lock_guard<std::mutex> lock(mtx_terminate_);
    return terminate_is_requested_;
}

bool request_protocol::is_terminated() const {
    std::lock_guard<std::mutex> lock(mtx_terminate_);
    return is_terminated_;
}

}  // namespace module
}  // namespace kestrel
