#include "programs/reelscan/runs.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iostream>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>
#include <opencv2/imgcodecs.hpp>

#include "kestrel/system.h"
#include "pangolin_viewer/viewer.h"
#include "programs/reelscan/frame_loop.h"
#include "programs/reelscan/video_source.h"

namespace kestrel {
namespace reelscan {
namespace {

// The SLAM system as the frame loop's sink.
class system_sink final : public frame_sink {
public:
    explicit system_sink(kestrel::system& sys) : sys_(sys) {}

    void feed(const cv::Mat& frame, const double timestamp, const cv::Mat& mask) override {
        sys_.feed_monocular_frame(frame, timestamp, mask);
    }
    bool terminate_is_requested() const override { return sys_.terminate_is_requested(); }
    bool loop_BA_is_running() const override { return sys_.loop_BA_is_running(); }

private:
    kestrel::system& sys_;
};

// The mask of a run: a uniform mask read from a file, or a directory of per-frame masks.
struct mask_setup {
    cv::Mat uniform_mask;
    std::string directory;
};

mask_setup set_up_mask(const std::string& mask_img_path) {
    mask_setup setup;
    if (mask_img_path.empty() || !std::filesystem::exists(mask_img_path)) {
        return setup;
    }
    if (std::filesystem::is_directory(mask_img_path)) {
        spdlog::info("use different mask for each frame, and load mask form {}", mask_img_path);
        setup.directory = mask_img_path;
    } else {
        spdlog::info("use uniform mask for each frame, and load mask form {}", mask_img_path);
        setup.uniform_mask = cv::imread(mask_img_path, cv::IMREAD_GRAYSCALE);
    }
    return setup;
}

// Opens the video and checks its frame rate against the camera's.
std::unique_ptr<video_source> open_video(const std::string& video_file_path, const config& cfg) {
    auto video = std::make_unique<video_source>(video_file_path);
    const int video_fps = static_cast<int>(video->get_fps() + 0.5);
    if (video_fps != static_cast<int>(cfg.camera->fps)) {
        throw std::invalid_argument("fps set error, the video FPS is " + std::to_string(video_fps));
    }
    return video;
}

frame_loop_options make_loop_options(const config& cfg, const mask_setup& mask,
                                     const unsigned int frame_skip, const bool no_sleep,
                                     const unsigned int repeat_times,
                                     const double downsample_scalar) {
    frame_loop_options options;
    options.frame_skip = frame_skip;
    options.no_sleep = no_sleep;
    options.repeat_times = repeat_times;
    options.downsample_scalar = downsample_scalar;
    options.camera_fps = cfg.camera->fps;
    options.mask_directory = mask.directory;
    return options;
}

// Runs `frame_loop_body` on a worker thread while the viewer runs on this thread, then joins the
// worker. An exception of either side stops the other one and is rethrown after the join.
void run_with_viewer(kestrel::system& sys, pangolin_viewer::viewer& viewer, const bool auto_term,
                     const std::function<void()>& frame_loop_body) {
    std::exception_ptr worker_error;
    std::thread worker([&] {
        try {
            frame_loop_body();
            if (auto_term) {
                viewer.request_terminate();
            }
        } catch (...) {
            worker_error = std::current_exception();
            viewer.request_terminate();
        }
    });

    std::exception_ptr viewer_error;
    try {
        viewer.run();
    } catch (...) {
        viewer_error = std::current_exception();
        sys.request_terminate();
    }
    worker.join();

    if (worker_error) {
        std::rethrow_exception(worker_error);
    }
    if (viewer_error) {
        std::rethrow_exception(viewer_error);
    }
}

void print_statistics(std::vector<double> track_times) {
    if (track_times.empty()) {
        spdlog::info("no frame was tracked, so there are no tracking time statistics");
        return;
    }
    std::sort(track_times.begin(), track_times.end());
    const double total = std::accumulate(track_times.begin(), track_times.end(), 0.0);
    std::cout << "median tracking time: " << track_times.at(track_times.size() / 2) << "[s]"
              << std::endl;
    std::cout << "mean tracking time: " << total / track_times.size() << "[s]" << std::endl;
}

// Shuts a started system down when a run leaves early through an exception.
class shutdown_guard {
public:
    explicit shutdown_guard(kestrel::system& sys) : sys_(sys) {}
    ~shutdown_guard() {
        if (armed_) {
            sys_.request_terminate();
            sys_.shutdown();
        }
    }
    shutdown_guard(const shutdown_guard&) = delete;
    shutdown_guard& operator=(const shutdown_guard&) = delete;

    // Shuts down now, in order; the destructor then does nothing.
    void shutdown() {
        armed_ = false;
        sys_.shutdown();
    }

private:
    kestrel::system& sys_;
    bool armed_ = true;
};

}  // namespace

void mono_tracking(const std::shared_ptr<config>& cfg, const std::string& vocab_file_path,
                   const std::string& video_file_path, const std::string& mask_img_path,
                   const unsigned int frame_skip, const bool no_sleep, const bool auto_term,
                   [[maybe_unused]] const bool eval_log, const std::string& map_db_path,
                   const unsigned int repeat_times, const double downsample_scalar) {
    spdlog::info("mono_tracking called to reconstruct the map information");
    const mask_setup mask = set_up_mask(mask_img_path);
    const auto video = open_video(video_file_path, *cfg);

    kestrel::system sys(cfg, vocab_file_path);
    sys.startup(true);
    shutdown_guard guard(sys);

    pangolin_viewer::viewer viewer(cfg, &sys, sys.get_frame_publisher(), sys.get_map_publisher());

    spdlog::info("run slam step with video : {}", video_file_path);
    video->print_video_properties();

    system_sink sink(sys);
    frame_loop loop(
        make_loop_options(*cfg, mask, frame_skip, no_sleep, repeat_times, downsample_scalar),
        mask.uniform_mask);
    run_with_viewer(sys, viewer, auto_term, [&] { loop.run_mapping(*video, sink); });

    guard.shutdown();
    if (!map_db_path.empty()) {
        sys.save_map_database(map_db_path);
    }
    print_statistics(loop.get_track_times());
}

void mono_localization(const std::shared_ptr<config>& cfg, const std::string& vocab_file_path,
                       const std::string& video_file_path, const std::string& mask_img_path,
                       const std::string& map_db_path, const bool mapping,
                       const unsigned int frame_skip, const bool no_sleep, const bool auto_term,
                       const std::string& trajectory_path, const double downsample_scalar) {
    spdlog::info("mono_localization called to reconstruct the camera pose information");
    const mask_setup mask = set_up_mask(mask_img_path);
    const auto video = open_video(video_file_path, *cfg);

    kestrel::system sys(cfg, vocab_file_path);
    sys.load_map_database(map_db_path);
    sys.startup(false);
    shutdown_guard guard(sys);
    if (mapping) {
        sys.enable_mapping_module();
    } else {
        sys.disable_mapping_module();
    }

    pangolin_viewer::viewer viewer(cfg, &sys, sys.get_frame_publisher(), sys.get_map_publisher());

    spdlog::info("run localization step with video: {}", video_file_path);
    video->print_video_properties();

    system_sink sink(sys);
    frame_loop loop(make_loop_options(*cfg, mask, frame_skip, no_sleep, 1, downsample_scalar),
                    mask.uniform_mask);
    run_with_viewer(sys, viewer, auto_term, [&] { loop.run_localization(*video, sink); });

    guard.shutdown();
    sys.save_frame_trajectory(trajectory_path, "TUM");
    print_statistics(loop.get_track_times());
}

}  // namespace reelscan
}  // namespace kestrel
