/*
 * Ties the lifetimes of the system, its viewer and the signal watch together for one run. A start
 * brings up the system and then the viewer, which is built from the system's publishers; `run`
 * keeps the viewer on the calling thread and puts the frame loop on a second one. A signal may
 * come in on a third thread before the viewer exists, so the request is remembered under the mutex
 * and passed on when the viewer is built. `started_` makes the shutdown happen once, whether the
 * run calls it or the destructor does.
 */
#include "programs/common/system_run.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <numeric>
#include <thread>

#include <spdlog/spdlog.h>

#include "programs/common/input_error.h"

namespace kestrel {
namespace driver {

// The watch is built last: its thread may call `end_on_signal` at once, which needs the mutex, the
// flag and the viewer pointer to exist.
system_run::system_run(const std::shared_ptr<config>& cfg, const std::string& vocab_file_path)
    : cfg_(cfg),
      sys_(std::make_unique<kestrel::system>(cfg, vocab_file_path)),
      signals_(std::make_unique<signal_watch>([this](int) { end_on_signal(); })) {}

system_run::~system_run() {
    if (started_) {
        sys_->request_terminate();
        shutdown();
    }
    // Before the viewer goes, which the watch's thread may reach.
    signals_.reset();
}

void system_run::end_on_signal() {
    std::lock_guard<std::mutex> lock(mtx_signal_);
    signal_received_ = true;
    if (viewer_) {
        viewer_->request_terminate();
    }
}

void system_run::start(const bool need_initialize) {
    start_system(need_initialize);
    build_viewer();
}

void system_run::start_localization(const std::string& map_db_path, const bool mapping) {
    sys_->load_map_database(map_db_path);
    start_system(false);
    if (mapping) {
        sys_->enable_mapping_module();
    } else {
        sys_->disable_mapping_module();
    }
    // The viewer records the mapping switch as it is now, which its menu shows and its Reset
    // restores.
    build_viewer();
}

void system_run::start_system(const bool need_initialize) {
    sys_->startup(need_initialize);
    started_ = true;
}

void system_run::build_viewer() {
    auto built = std::make_unique<pangolin_viewer::viewer>(
        cfg_, sys_.get(), sys_->get_frame_publisher(), sys_->get_map_publisher());
    // Storing the viewer and testing the flag under one lock leaves no gap: a signal before it is
    // seen here, and one after it finds the viewer itself.
    std::lock_guard<std::mutex> lock(mtx_signal_);
    viewer_ = std::move(built);
    if (signal_received_) {
        viewer_->request_terminate();
    }
}

std::exception_ptr system_run::run(const std::function<void()>& frame_loop, const bool auto_term) {
    std::exception_ptr worker_error;
    std::exception_ptr input_failure;
    // An exception that left the thread's function would end the program, so each is kept as a
    // pointer. The join below makes the pointers readable on this thread.
    std::thread worker([&] {
        try {
            frame_loop();
            if (auto_term) {
                viewer_->request_terminate();
            }
        } catch (const input_error&) {
            input_failure = std::current_exception();
            viewer_->request_terminate();
        } catch (...) {
            worker_error = std::current_exception();
            viewer_->request_terminate();
        }
    });

    std::exception_ptr viewer_error;
    try {
        viewer_->run();
    } catch (...) {
        viewer_error = std::current_exception();
        // With the viewer gone, the system's own terminate request is what the frame loop can
        // still see through its sink.
        sys_->request_terminate();
    }
    worker.join();

    // When both sides failed, the frame loop's error is the one reported.
    if (worker_error) {
        std::rethrow_exception(worker_error);
    }
    if (viewer_error) {
        std::rethrow_exception(viewer_error);
    }
    return input_failure;
}

void system_run::shutdown() {
    if (started_) {
        started_ = false;
        sys_->shutdown();
    }
}

void print_tracking_time_statistics(std::vector<double> track_times) {
    if (track_times.empty()) {
        spdlog::info("no frame was tracked, so there are no tracking time statistics");
        return;
    }
    std::sort(track_times.begin(), track_times.end());
    const double total = std::accumulate(track_times.begin(), track_times.end(), 0.0);
    // For an even number of times this takes the upper of the two middle ones: of 4 sorted times,
    // index 2, the third.
    std::cout << "median tracking time: " << track_times.at(track_times.size() / 2) << "[s]"
              << std::endl;
    std::cout << "mean tracking time: " << total / track_times.size() << "[s]" << std::endl;
}

}  // namespace driver
}  // namespace kestrel
