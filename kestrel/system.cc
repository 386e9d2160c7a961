#include "kestrel/system.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <thread>
#include <utility>

#include <spdlog/spdlog.h>

#include "kestrel/camera/base.h"
#include "kestrel/config.h"
#include "kestrel/data/bow_database.h"
#include "kestrel/data/bow_vocabulary.h"
#include "kestrel/data/camera_database.h"
#include "kestrel/data/map_database.h"
#include "kestrel/global_optimization_module.h"
#include "kestrel/io/map_database_io.h"
#include "kestrel/io/trajectory_io.h"
#include "kestrel/mapping_module.h"
#include "kestrel/publish/frame_publisher.h"
#include "kestrel/publish/map_publisher.h"
#include "kestrel/tracker_state.h"
#include "kestrel/tracking_module.h"
#include "kestrel/util/guarded_thread.h"
#include "kestrel/util/scope_exit.h"

namespace kestrel {

namespace {

void print_banner() {
    std::cout << "  _             _            _ \n"
                 " | | _____  ___| |_ _ __ ___| |\n"
                 " | |/ / _ \\/ __| __| '__/ _ \\ |\n"
                 " |   <  __/\\__ \\ |_| | |  __/ |\n"
                 " |_|\\_\\___||___/\\__|_|  \\___|_|\n"
                 "\n"
                 " kestrel: monocular visual SLAM\n"
                 "\n";
}

}  // namespace

system::system(const std::shared_ptr<config>& cfg, const std::string& vocab_file_path)
    : cfg_(cfg), camera_(cfg->camera.get()) {
    spdlog::debug("CONSTRUCT: system");

    print_banner();
    std::cout << *cfg_ << std::endl;

    spdlog::info("loading ORB vocabulary: {}", vocab_file_path);
    bow_vocab_ = std::make_unique<data::bow_vocabulary>();
    try {
        bow_vocab_->load_from_binary_file(vocab_file_path);
    } catch (const std::exception& e) {
        spdlog::critical("wrong path to vocabulary");
        spdlog::critical("{}", e.what());
        bow_vocab_.reset();
        spdlog::default_logger()->flush();
        std::exit(EXIT_FAILURE);
    }

    cam_db_ = std::make_unique<data::camera_database>(camera_);
    map_db_ = std::make_unique<data::map_database>();
    bow_db_ = std::make_unique<data::bow_database>(bow_vocab_.get());

    frame_publisher_ = std::make_shared<publish::frame_publisher>(cfg_, map_db_.get(), 1024);
    map_publisher_ = std::make_shared<publish::map_publisher>(cfg_, map_db_.get());

    tracker_ = std::make_unique<tracking_module>(cfg_, this, map_db_.get(), bow_vocab_.get(),
                                                 bow_db_.get());
    const bool is_monocular = camera_->setup_type == camera::setup_type::Monocular;
    mapper_ = std::make_unique<mapping_module>(map_db_.get(), is_monocular);
    global_optimizer_ = std::make_unique<global_optimization_module>(
        map_db_.get(), bow_db_.get(), bow_vocab_.get(), !is_monocular);

    tracker_->set_mapping_module(mapper_.get());
    tracker_->set_global_optimization_module(global_optimizer_.get());
    mapper_->set_tracking_module(tracker_.get());
    mapper_->set_global_optimization_module(global_optimizer_.get());
    global_optimizer_->set_tracking_module(tracker_.get());
    global_optimizer_->set_mapping_module(mapper_.get());
}

system::~system() {
    if (system_is_running_.load()) {
        shutdown();
    }

    global_optimization_thread_.reset();
    global_optimizer_.reset();
    mapping_thread_.reset();
    // Keyframes queued but never mapped are in no table of the map; the trajectory written
    // after the shutdown may still have used them as reference keyframes.
    mapper_->delete_queued_keyframes();
    mapper_.reset();
    tracker_.reset();
    bow_db_.reset();
    map_db_.reset();
    cam_db_.reset();
    bow_vocab_.reset();

    spdlog::debug("DESTRUCT: system");
}

void system::startup(const bool need_initialize) {
    if (mapping_thread_ || global_optimization_thread_) {
        // Terminated modules are not restarted, and running ones have their threads already.
        spdlog::warn("system::startup() has already been called");
        return;
    }
    spdlog::info("startup SLAM system");
    system_is_running_.exchange(true);
    was_started_.store(true);

    if (!need_initialize) {
        tracker_->tracking_state = tracker_state::lost;
    }

    mapping_thread_ = start_module_thread(
        "mapping module", [this] { mapper_->run(); }, [this] { return !mapper_->is_terminated(); });
    global_optimization_thread_ = start_module_thread(
        "global optimization module", [this] { global_optimizer_->run(); },
        [this] { return !global_optimizer_->is_terminated(); });
}

std::unique_ptr<util::guarded_thread> system::start_module_thread(
    const std::string& name, const std::function<void()>& body,
    const std::function<bool()>& is_running) {
    auto thread = std::make_unique<util::guarded_thread>(name, body, [this] {
        // The driver sees the request and shuts the system down in order.
        request_terminate();
    });
    // Requests that follow startup (a pause, a reset) then find the module running.
    while (!is_running() && !thread->has_finished()) {
        std::this_thread::sleep_for(std::chrono::microseconds(1000));
    }
    return thread;
}

void system::shutdown() {
    mapper_->request_terminate();
    global_optimizer_->request_terminate();

    while (!mapper_->is_terminated() || !global_optimizer_->is_terminated() ||
           global_optimizer_->loop_BA_is_running()) {
        std::this_thread::sleep_for(std::chrono::microseconds(5000));
    }

    if (mapping_thread_) {
        mapping_thread_->join();
    }
    if (global_optimization_thread_) {
        global_optimization_thread_->join();
    }

    spdlog::info("shutdown SLAM system");
    system_is_running_.exchange(false);
}

Eigen::Matrix4d system::feed_monocular_frame(const cv::Mat& img, const double timestamp,
                                             const cv::Mat& mask) {
    // The request is taken under the reset mutex and carried out after releasing it: the tracking
    // step requests resets while it holds the map's update mutex, which the reset takes itself.
    bool reset_is_requested = false;
    {
        std::lock_guard<std::mutex> lock(mtx_reset_);
        std::swap(reset_is_requested, reset_is_requested_);
    }
    if (reset_is_requested) {
        tracker_->reset();
    }

    const Eigen::Matrix4d cam_pose_cw = tracker_->track_monocular_image(img, timestamp, mask);

    frame_publisher_->update(tracker_.get());
    if (tracker_->tracking_state == tracker_state::tracking) {
        map_publisher_->set_current_cam_pose(cam_pose_cw);
    }

    return cam_pose_cw;
}

double system::get_last_feed_paused_seconds() const { return tracker_->paused_seconds; }

void system::enable_mapping_module() {
    std::lock_guard<std::mutex> lock(mtx_mapping_);
    if (!system_is_running_.load()) {
        spdlog::critical("please call system::enable_mapping_module() after system::startup()");
    }
    mapper_->resume(module::pause_requester::user);
    tracker_->set_mapping_module_status(true);
}

void system::disable_mapping_module() {
    std::lock_guard<std::mutex> lock(mtx_mapping_);
    if (!system_is_running_.load()) {
        spdlog::critical("please call system::disable_mapping_module() after system::startup()");
    }
    // A module that does not run cannot acknowledge; it takes the pause when it starts.
    mapper_->request_pause_and_wait(module::pause_requester::user, std::chrono::microseconds(1000));
    tracker_->set_mapping_module_status(false);
}

bool system::mapping_module_is_enabled() const { return !mapper_->is_paused(); }

void system::enable_loop_detector() {
    std::lock_guard<std::mutex> lock(mtx_loop_detector_);
    global_optimizer_->enable_loop_detector();
}

void system::disable_loop_detector() {
    std::lock_guard<std::mutex> lock(mtx_loop_detector_);
    global_optimizer_->disable_loop_detector();
}

bool system::loop_detector_is_enabled() const {
    return global_optimizer_->loop_detector_is_enabled();
}

bool system::loop_BA_is_running() const { return global_optimizer_->loop_BA_is_running(); }

void system::pause_tracker() { tracker_->request_pause(); }

void system::resume_tracker() { tracker_->resume(); }

bool system::tracker_is_paused() const { return tracker_->is_paused(); }

void system::request_reset() {
    std::lock_guard<std::mutex> lock(mtx_reset_);
    reset_is_requested_ = true;
}

void system::request_terminate() {
    std::lock_guard<std::mutex> lock(mtx_terminate_);
    terminate_is_requested_ = true;
}

bool system::terminate_is_requested() const {
    std::lock_guard<std::mutex> lock(mtx_terminate_);
    return terminate_is_requested_;
}

std::shared_ptr<publish::frame_publisher> system::get_frame_publisher() const {
    return frame_publisher_;
}

std::shared_ptr<publish::map_publisher> system::get_map_publisher() const { return map_publisher_; }

void system::load_map_database(const std::string& path) {
    // Loading clears the map, which would free keyframes and landmarks that the running tracker,
    // mapping and loop detection still hold.
    if (system_is_running_.load()) {
        spdlog::critical("please call system::load_map_database() before system::startup()");
        throw std::logic_error("a map database cannot be loaded into a running system");
    }
    if (was_started_.load()) {
        // The modules of a system that has been shut down still hold what they last worked
        // on; they drop it as in a reset before the map goes.
        tracker_->reset();
    }
    run_with_other_threads_paused([this, &path] {
        io::map_database_io(cam_db_.get(), map_db_.get(), bow_db_.get(), bow_vocab_.get())
            .load_message_pack(path);
    });
}

void system::save_map_database(const std::string& path) {
    run_with_other_threads_paused([this, &path] {
        io::map_database_io(cam_db_.get(), map_db_.get(), bow_db_.get(), bow_vocab_.get())
            .save_message_pack(path);
    });
}

unsigned int system::save_frame_trajectory(const std::string& path, const std::string& format) {
    unsigned int num_written = 0;
    run_with_other_threads_paused([this, &path, &format, &num_written] {
        num_written = io::trajectory_io(map_db_.get()).save_frame_trajectory(path, format);
    });
    return num_written;
}

void system::run_with_other_threads_paused(const std::function<void()>& operation) {
    // One file operation at a time: the pause of the other threads is theirs together.
    const std::lock_guard<std::mutex> lock(mtx_file_access_);
    const auto paused = pause_other_threads();
    const util::scope_exit resume([this, paused] { resume_other_threads(paused); });
    operation();
}

system::paused_threads system::pause_other_threads() const {
    // The pauses are the file operation's own: mapping switched off by the user, or paused by a
    // loop correction, keeps its pause afterwards, and their resumes do not end this one.
    constexpr auto requester = module::pause_requester::file_access;
    paused_threads paused;
    if (mapper_ && !mapper_->is_terminated()) {
        paused.mapping = true;
        mapper_->request_pause_and_wait(requester, std::chrono::milliseconds(5));
    }
    if (global_optimizer_ && !global_optimizer_->is_terminated()) {
        paused.global_optimization = true;
        global_optimizer_->request_pause_and_wait(requester, std::chrono::microseconds(5000));
    }
    return paused;
}

void system::resume_other_threads(const paused_threads& paused) const {
    constexpr auto requester = module::pause_requester::file_access;
    if (paused.global_optimization) {
        global_optimizer_->resume(requester);
    }
    if (paused.mapping) {
        mapper_->resume(requester);
    }
}

}  // namespace kestrel
