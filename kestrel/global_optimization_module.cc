#include "kestrel/global_optimization_module.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include <spdlog/spdlog.h>

#include "kestrel/data/keyframe.h"
#include "kestrel/util/scope_exit.h"

namespace kestrel {

global_optimization_module::global_optimization_module(data::map_database* map_db,
                                                       data::bow_database* bow_db,
                                                       data::bow_vocabulary* bow_vocab,
                                                       const bool fix_scale)
    : map_db_(map_db), bow_db_(bow_db), bow_vocab_(bow_vocab), fix_scale_(fix_scale) {
    spdlog::debug("CONSTRUCT: global_optimization_module");
}

global_optimization_module::~global_optimization_module() {
    spdlog::debug("DESTRUCT: global_optimization_module");
}

void global_optimization_module::set_tracking_module(tracking_module* tracker) {
    tracker_ = tracker;
}

void global_optimization_module::set_mapping_module(mapping_module* mapper) { mapper_ = mapper; }

void global_optimization_module::enable_loop_detector() {
    spdlog::info("enable loop detector");
    loop_detector_is_enabled_.store(true);
}

void global_optimization_module::disable_loop_detector() {
    spdlog::info("disable loop detector");
    loop_detector_is_enabled_.store(false);
}

bool global_optimization_module::loop_detector_is_enabled() const {
    return loop_detector_is_enabled_.load();
}

bool global_optimization_module::loop_BA_is_running() const {
    // Loop bundle adjustments start only from a loop correction.
    return false;
}

void global_optimization_module::run() {
    {
        std::lock_guard<std::mutex> lock(mtx_terminate_);
        is_terminated_ = false;
    }
    const util::scope_exit mark_terminated([this] { terminate(); });
    spdlog::info("start global optimization module");

    while (true) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

        if (terminate_is_requested()) {
            break;
        }

        if (pause_is_requested()) {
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
            examine_queued_keyframe();
        }
    }
}

void global_optimization_module::pause_and_wait() {
    {
        std::lock_guard<std::mutex> lock(mtx_pause_);
        spdlog::info("pause global optimization module");
        is_paused_ = true;
    }
    while (is_paused() && !terminate_is_requested() && !reset_is_requested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
}

void global_optimization_module::reset() {
    spdlog::info("reset global optimization module");
    {
        std::lock_guard<std::mutex> lock(mtx_keyfrm_queue_);
        keyfrms_queue_.clear();
    }
    cur_keyfrm_.store(nullptr);
    reset_is_requested_ = false;
}

void global_optimization_module::terminate() {
    {
        std::lock_guard<std::mutex> lock_pause(mtx_pause_);
        std::lock_guard<std::mutex> lock_terminate(mtx_terminate_);
        is_terminated_ = true;
    }
    spdlog::info("terminate global optimization module");
}

void global_optimization_module::examine_queued_keyframe() {
    std::lock_guard<std::mutex> lock(mtx_keyfrm_queue_);
    cur_keyfrm_.store(keyfrms_queue_.front());
    keyfrms_queue_.pop_front();
}

bool global_optimization_module::keyframe_is_queued() const {
    std::lock_guard<std::mutex> lock(mtx_keyfrm_queue_);
    return !keyfrms_queue_.empty();
}

void global_optimization_module::queue_keyframe(data::keyframe* keyfrm) {
    if (!keyfrm) {
        throw std::invalid_argument("global_optimization_module::queue_keyframe: null keyframe");
    }
    std::lock_guard<std::mutex> lock(mtx_keyfrm_queue_);
    if (keyfrm->id != 0) {
        keyfrms_queue_.push_back(keyfrm);
    }
}

unsigned int global_optimization_module::get_num_queued_keyframes() const {
    std::lock_guard<std::mutex> lock(mtx_keyfrm_queue_);
    return static_cast<unsigned int>(keyfrms_queue_.size());
}

void global_optimization_module::request_pause() {
    std::lock_guard<std::mutex> lock(mtx_pause_);
    pause_is_requested_ = true;
}

bool global_optimization_module::pause_is_requested() const {
    std::lock_guard<std::mutex> lock(mtx_pause_);
    return pause_is_requested_;
}

bool global_optimization_module::is_paused() const {
    std::lock_guard<std::mutex> lock(mtx_pause_);
    return is_paused_;
}

void global_optimization_module::resume() {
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
    spdlog::info("resume global optimization module");
}

void global_optimization_module::request_reset() {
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

bool global_optimization_module::reset_is_requested() const {
    std::lock_guard<std::mutex> lock(mtx_reset_);
    return reset_is_requested_;
}

void global_optimization_module::request_terminate() {
    std::lock_guard<std::mutex> lock(mtx_terminate_);
    terminate_is_requested_ = true;
}

bool global_optimization_module::terminate_is_requested() const {
    std::lock_guard<std::mutex> lock(mtx_terminate_);
    return terminate_is_requested_;
}

bool global_optimization_module::is_terminated() const {
    std::lock_guard<std::mutex> lock(mtx_terminate_);
    return is_terminated_;
}

}  // namespace kestrel
