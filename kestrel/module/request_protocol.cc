/*
 * Coordinates one module thread with its callers through mutex-protected flags that both sides
 * poll; there is no condition variable. Callers raise requests, and the thread answers them
 * through pause_and_wait, reset_if_requested and mark_terminated. Where two mutexes are held
 * together, the terminate mutex is the inner one, taken after the pause or the reset mutex;
 * reversing that order could deadlock.
 */
#include "kestrel/module/request_protocol.h"

#include <thread>
#include <utility>

#include <spdlog/spdlog.h>

namespace kestrel {
namespace module {
namespace {

constexpr std::chrono::milliseconds wait_poll_interval(3);

// The enumerator's value is its bit position, from user at 0 to file_access at 3, so
// num_pause_requesters must grow with the enumeration.
std::size_t bit_of(const pause_requester requester) { return static_cast<std::size_t>(requester); }

}  // namespace

request_protocol::request_protocol(std::string module_name)
    : module_name_(std::move(module_name)) {}

// Until this is called the module counts as terminated: pause waits return at once and resets run
// on the caller's thread.
void request_protocol::mark_running() {
    std::lock_guard<std::mutex> lock(mtx_terminate_);
    is_terminated_ = false;
}

void request_protocol::mark_terminated(const bool also_paused) {
    // Both locks are held so that resume, which takes them in the same order, sees the paused and
    // terminated flags change together.
    std::lock_guard<std::mutex> lock_pause(mtx_pause_);
    std::lock_guard<std::mutex> lock_terminate(mtx_terminate_);
    if (also_paused) {
        is_paused_ = true;
    }
    is_terminated_ = true;
}

void request_protocol::pause_and_wait(const std::function<void()>& while_waiting) {
    {
        // The check and the acknowledgement share one lock, so no resume can slip in between them.
        std::lock_guard<std::mutex> lock(mtx_pause_);
        // The last holder may have resumed while the thread drained its work: acknowledging now
        // would leave the thread paused with nobody to resume it.
        if (pause_holders_.none() || force_to_run_) {
            return;
        }
        spdlog::info("pause {}", module_name_);
        is_paused_ = true;
    }
    // The pause mutex is free again here, as resume needs it to end the wait. Leaving because of a
    // reset or termination keeps is_paused_ and the holders as they are.
    while (is_paused() && !terminate_is_requested() && !reset_is_requested()) {
        if (while_waiting) {
            while_waiting();
        }
        std::this_thread::sleep_for(wait_poll_interval);
    }
}

bool request_protocol::reset_if_requested(const std::function<void()>& reset) {
    std::lock_guard<std::mutex> lock(mtx_reset_);
    if (!reset_is_requested_) {
        return false;
    }
    // Runs with the reset mutex held, so the callback must not call reset_is_requested or
    // request_reset. The flag is cleared afterwards, so that a caller blocked in request_reset
    // returns only once the reset is complete.
    reset();
    reset_is_requested_ = false;
    return true;
}

void request_protocol::request_pause(const pause_requester requester,
                                     const std::function<void()>& while_locked) {
    std::lock_guard<std::mutex> lock(mtx_pause_);
    if (!pause_holders_.test(bit_of(requester))) {
        spdlog::debug("{}: pause requested by {}", module_name_, to_string(requester));
    }
    pause_holders_.set(bit_of(requester));
    if (while_locked) {
        // The callback must not call back into methods that lock the pause mutex, such as
        // is_paused or resume, because the mutex is not recursive.
        while_locked();
    }
}

bool request_protocol::request_pause_and_wait(const pause_requester requester,
                                              const std::chrono::microseconds poll_interval,
                                              const std::function<bool()>& give_up,
                                              const std::function<void()>& while_locked) {
    request_pause(requester, while_locked);
    // Only this requester's own resume withdraws its request, so asking once is enough; the
    // thread acknowledges it after a reset as well, and a terminated thread reads as paused.
    while (!is_paused() && !is_terminated()) {
        // Tested after the pause state, so a module that is already paused gives true even if
        // give_up would hold.
        if (give_up && give_up()) {
            spdlog::debug("{}: {} stopped waiting for the pause", module_name_,
                          to_string(requester));
            return false;
        }
        std::this_thread::sleep_for(poll_interval);
    }
    return true;
}

bool request_protocol::pause_is_requested() const {
    std::lock_guard<std::mutex> lock(mtx_pause_);
    return pause_holders_.any() && !force_to_run_;
}

bool request_protocol::is_paused() const {
    std::lock_guard<std::mutex> lock(mtx_pause_);
    return is_paused_;
}

void request_protocol::resume(const pause_requester requester) {
    std::lock_guard<std::mutex> lock_pause(mtx_pause_);
    std::lock_guard<std::mutex> lock_terminate(mtx_terminate_);
    if (is_terminated_) {
        // A module that has not started yet forgets the request, so that a pause requested
        // before startup can also be withdrawn before it; a terminated one stays as it is.
        if (!terminate_is_requested_) {
            pause_holders_.reset(bit_of(requester));
        }
        return;
    }
    if (!pause_holders_.test(bit_of(requester))) {
        return;
    }
    pause_holders_.reset(bit_of(requester));
    // If user and loop_BA both hold a pause, the user's resume clears bit 0 and bit 2 keeps the
    // thread paused; loop_BA's resume then clears is_paused_, which ends the loop in
    // pause_and_wait.
    if (pause_holders_.any()) {
        spdlog::debug("{}: {} ended its pause, others hold theirs", module_name_,
                      to_string(requester));
        return;
    }
    is_paused_ = false;
    spdlog::info("resume {}", module_name_);
}

bool request_protocol::set_force_to_run(const bool force_to_run) {
    std::lock_guard<std::mutex> lock(mtx_pause_);
    // Only switching it on can be refused. Switching it off is accepted at any time and makes a
    // pause that is still held visible to the thread again.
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
            // Locked anew for each poll and released before the sleep, so that the thread can
            // enter reset_if_requested. Callers waiting at the same time share the flag, so one
            // reset can release several of them.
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
    // Nothing in this class lowers the flag again; resume uses it to tell a terminated module from
    // one not yet started.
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
