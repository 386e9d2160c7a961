#include "kestrel/mapping_module.h"

#include <chrono>
#include <thread>

#include <spdlog/spdlog.h>

#include "kestrel/util/scope_exit.h"

#include "kestrel/global_optimization_module.h"

namespace kestrel {

mapping_module::mapping_module(data::map_database* map_db, const bool is_monocular)
    : map_db_(map_db), is_monocular_(is_monocular) {
    spdlog::debug("CONSTRUCT: mapping_module");
}

mapping_module::~mapping_module() { spdlog::debug("DESTRUCT: mapping_module"); }

void mapping_module::set_tracking_module(tracking_module* tracker) { tracker_ = tracker; }

void mapping_module::set_global_optimization_module(global_optimization_module* global_optimizer) {
    global_optimizer_ = global_optimizer;
}

void mapping_module::run() {
    {
        std::lock_guard<std::mutex> lock(mtx_terminate_);
        is_terminated_ = false;
    }
    const util::scope_exit mark_terminated([this] { terminate(); });
    spdlog::info("start mapping module");

    while (true) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        keyfrm_acceptability_.store(false);

        if (terminate_is_requested()) {
            break;
        }

        if (pause_is_requested()) {
            // Everything queued before the pause is mapped and passed on first.
            while (keyframe_is_queued()) {
                map_and_pass_on();
            }
            pause_and_wait();
        }

        bool was_reset = false;
        {
            std::lock_guard<std::mutex> lock(mtx_reset_);
            if (reset_is_requested_) {
                reset();
                was_reset = true;
            }
        }
        if (!was_reset && keyframe_is_queued()) {
            map_and_pass_on();
        }

        keyfrm_acceptability_.store(true);
    }
}

void mapping_module::pause_and_wait() {
    {
        std::lock_guard<std::mutex> lock(mtx_pause_);
        spdlog::info("pause mapping module");
        is_paused_ = true;
    }
    while (is_paused() && !terminate_is_requested() && !reset_is_requested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
}

void mapping_module::reset() {
    spdlog::info("reset mapping module");
    {
        std::lock_guard<std::mutex> lock(mtx_keyfrm_queue_);
        keyfrms_queue_.clear();
    }
    cur_keyfrm_.store(nullptr);
    reset_is_requested_ = false;
}

void mapping_module::terminate() {
    {
        std::lock_guard<std::mutex> lock_pause(mtx_pause_);
        std::lock_guard<std::mutex> lock_terminate(mtx_terminate_);
        is_paused_ = true;
        is_terminated_ = true;
    }
    spdlog::info("terminate mapping module");
}

void mapping_module::map_and_pass_on() {
    process_queued_keyframe();
    if (global_optimizer_) {
        global_optimizer_->queue_keyframe(cur_keyfrm_.load());
    }
}

void mapping_module::process_queued_keyframe() {
    std::lock_guard<std::mutex> lock(mtx_keyfrm_queue_);
    cur_keyfrm_.store(keyfrms_queue_.front());
    keyfrms_queue_.pop_front();
}

bool mapping_module::keyframe_is_queued() const {
    std::lock_guard<std::mutex> lock(mtx_keyfrm_queue_);
    return !keyfrms_queue_.empty();
}

void mapping_module::queue_keyframe(data::keyframe* keyfrm) {
    std::lock_guard<std::mutex> lock(mtx_keyfrm_queue_);
    keyfrms_queue_.push_back(keyfrm);
    abort_local_BA_.store(true);
}

unsigned int mapping_module::get_num_queued_keyframes() const {
    std::lock_guard<std::mutex> lock(mtx_keyfrm_queue_);
    return static_cast<unsigned int>(keyfrms_queue_.size());
}

bool mapping_module::get_keyframe_acceptability() const { return keyfrm_acceptability_.load(); }

void mapping_module::abort_local_BA() { abort_local_BA_.store(true); }

bool mapping_module::set_force_to_run(const bool force_to_run) {
    std::lock_guard<std::mutex> lock(mtx_pause_);
    if (force_to_run && is_paused_) {
        return false;
    }
    force_to_run_ = force_to_run;
    return true;
}

bool mapping_module::pause_is_requested() const {
    std::lock_guard<std::mutex> lock(mtx_pause_);
    return pause_is_requested_ && !force_to_run_;
}

bool mapping_module::is_paused() const {
    std::lock_guard<std::mutex> lock(mtx_pause_);
    return is_paused_;
}

void mapping_module::request_pause() {
    std::lock_guard<std::mutex> lock_pause(mtx_pause_);
    pause_is_requested_ = true;
    std::lock_guard<std::mutex> lock_queue(mtx_keyfrm_queue_);
    abort_local_BA_.store(true);
}

void mapping_module::resume() {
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
    // The keyframes still queued stay queued: they may already be the tracker's reference
    // keyframe, so they are mapped after the resume instead of being freed here.
    pause_is_requested_ = false;
    is_paused_ = false;
    spdlog::info("resume mapping module");
}

void mapping_module::request_reset() {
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
                reset();
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
}

bool mapping_module::reset_is_requested() const {
    std::lock_guard<std::mutex> lock(mtx_reset_);
    return reset_is_requested_;
}

void mapping_module::request_terminate() {
    std::lock_guard<std::mutex> lock(mtx_terminate_);
    terminate_is_requested_ = true;
}

bool mapping_module::terminate_is_requested() const {
    std::lock_guard<std::mutex> lock(mtx_terminate_);
    return terminate_is_requested_;
}

bool mapping_module::is_terminated() const {
    std::lock_guard<std::mutex> lock(mtx_terminate_);
    return is_terminated_;
}

data::keyframe* mapping_module::get_current_keyframe() const { return cur_keyfrm_.load(); }

}  // namespace kestrel
