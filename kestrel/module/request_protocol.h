#ifndef KESTREL_MODULE_REQUEST_PROTOCOL_H
#define KESTREL_MODULE_REQUEST_PROTOCOL_H

#include <bitset>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "kestrel/module/pause_requester.h"

namespace kestrel {
namespace module {

// The requests a module thread serves, in three flag groups each under its own mutex: reset
// (the requesting caller blocks until the thread has reset), pause (held by each requester on
// its own, acknowledged by the thread, ended by the last holder's resume; force-to-run holds a
// pause off) and terminate (requested by callers, reported by the thread). The pause mutex is
// taken before the terminate mutex. The thread polls every 3 ms while it waits.
class request_protocol {
public:
    // `module_name` appears in the log lines ("pause mapping module").
    explicit request_protocol(std::string module_name);

    request_protocol(const request_protocol&) = delete;
    request_protocol& operator=(const request_protocol&) = delete;

    // The thread's side.
    void mark_running();
    // Also marks the module paused when `also_paused`.
    void mark_terminated(bool also_paused);
    // Acknowledges the pause, then waits until no requester holds one any more or a reset or
    // termination is requested, running `while_waiting` at every poll. A pause that was
    // withdrawn (or held off by force-to-run) since the thread saw it is not acknowledged.
    void pause_and_wait(const std::function<void()>& while_waiting = {});
    // Runs `reset` under the reset mutex when a reset is requested and clears the request;
    // returns whether it did.
    bool reset_if_requested(const std::function<void()>& reset);

    // The callers' side. `while_locked` runs with the pause mutex held, after the request.
    void request_pause(pause_requester requester, const std::function<void()>& while_locked = {});
    // Requests the requester's pause and polls every `poll_interval` until the thread has
    // acknowledged a pause or does not run (true), or until `give_up` holds (false). Either way
    // the requester holds its pause until it resumes.
    bool request_pause_and_wait(pause_requester requester, std::chrono::microseconds poll_interval,
                                const std::function<bool()>& give_up = {},
                                const std::function<void()>& while_locked = {});
    // Whether any requester holds a pause that force-to-run does not hold off.
    bool pause_is_requested() const;
    bool is_paused() const;
    // Ends the requester's pause; the thread resumes once no requester holds one. Once terminated
    // it has no effect, and before the thread started it only withdraws the request.
    void resume(pause_requester requester);
    // Refused (false) while the module is paused.
    bool set_force_to_run(bool force_to_run);

    // Blocks until the thread has reset (polled every 3 ms); on a module whose thread is not
    // running, `reset_here` is run on the caller's thread instead.
    void request_reset(const std::function<void()>& reset_here);
    bool reset_is_requested() const;

    void request_terminate();
    bool terminate_is_requested() const;
    bool is_terminated() const;

private:
    const std::string module_name_;

    mutable std::mutex mtx_reset_;
    bool reset_is_requested_ = false;

    mutable std::mutex mtx_pause_;
    // Bit i: requester i holds a pause.
    std::bitset<num_pause_requesters> pause_holders_;
    bool is_paused_ = false;
    bool force_to_run_ = false;

    mutable std::mutex mtx_terminate_;
    bool terminate_is_requested_ = false;
    bool is_terminated_ = true;
};

}  // namespace module
}  // namespace kestrel

#endif  // KESTREL_MODULE_REQUEST_PROTOCOL_H
