#include "programs/reelscan/frame_loop.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <spdlog/spdlog.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace kestrel {
namespace reelscan {
namespace {

using clock = std::chrono::steady_clock;

constexpr unsigned int log_interval = 60;
// The timing list never reserves more than this many entries up front.
constexpr std::size_t max_reserved_track_times = 1u << 20;

double seconds_between(const clock::time_point from, const clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

std::string mask_file_path(const std::string& directory, const unsigned int frame_index) {
    char name[32];
    std::snprintf(name, sizeof(name), "/%04u.jpg", frame_index);
    return directory + name;
}

std::string describe_size(const cv::Size& size) {
    return std::to_string(size.width) + " x " + std::to_string(size.height);
}

}  // namespace

frame_loop::frame_loop(const frame_loop_options& options, const cv::Mat& uniform_mask)
    : options_(options), uniform_mask_(uniform_mask) {}

void frame_loop::reserve_track_times(const unsigned int frame_count, const unsigned int passes) {
    const std::size_t wanted = static_cast<std::size_t>(frame_count) * passes;
    track_times_.reserve(std::min(wanted, max_reserved_track_times));
}

void frame_loop::run_mapping(frame_source& source, driver::frame_sink& sink) {
    const unsigned int frame_count = source.get_frame_count();
    reserve_track_times(frame_count, options_.repeat_times);
    bool terminated = false;
    for (unsigned int pass = 0; pass < options_.repeat_times && !terminated; ++pass) {
        const bool is_reverse = pass % 2 == 1;
        spdlog::info("run slam step in repeat time :{}/{}{}", pass + 1, options_.repeat_times,
                     is_reverse ? " reverse video sequence." : " forward video sequence.");
        for (unsigned int counter = 0; counter < frame_count; ++counter) {
            const unsigned int index = is_reverse ? frame_count - 1 - counter : counter;
            if (!step(source, sink, index, counter, false)) {
                terminated = true;
                break;
            }
        }
    }
    wait_for_loop_BA(sink);
}

void frame_loop::run_localization(frame_source& source, driver::frame_sink& sink) {
    const unsigned int frame_count = source.get_frame_count();
    reserve_track_times(frame_count, 1);
    for (unsigned int index = 0; index < frame_count; ++index) {
        if (!step(source, sink, index, index, true)) {
            break;
        }
    }
    wait_for_loop_BA(sink);
}

void frame_loop::wait_for_loop_BA(const driver::frame_sink& sink) const {
    while (sink.loop_BA_is_running()) {
        std::this_thread::sleep_for(std::chrono::microseconds(5000));
    }
}

cv::Mat frame_loop::prepare_mask(const unsigned int frame_index, const unsigned int loop_counter,
                                 const cv::Size& frame_size) const {
    cv::Mat mask = uniform_mask_;
    std::string source = "the mask image";
    if (!options_.mask_directory.empty() &&
        std::filesystem::is_directory(options_.mask_directory)) {
        source = mask_file_path(options_.mask_directory, frame_index);
        mask = cv::imread(source, cv::IMREAD_GRAYSCALE);
        if (loop_counter % log_interval == 0) {
            spdlog::debug("load mask file :{}", source);
        }
    }
    if (mask.empty()) {
        return mask;
    }
    if (options_.downsample_scalar != 1.0) {
        cv::Mat scaled;
        cv::resize(mask, scaled, cv::Size(), options_.downsample_scalar, options_.downsample_scalar,
                   cv::INTER_NEAREST);
        mask = scaled;
    }
    if (mask.size() != frame_size) {
        throw std::runtime_error(source + " is " + describe_size(mask.size()) +
                                 " pixels but the frame is " + describe_size(frame_size));
    }
    return mask;
}

bool frame_loop::step(frame_source& source, driver::frame_sink& sink, const unsigned int index,
                      const unsigned int counter, const bool localization) {
    const auto t_start = clock::now();
    cv::Mat frame = source.read(index);
    if (!frame.empty() && options_.downsample_scalar != 1.0) {
        cv::resize(frame, frame, cv::Size(), options_.downsample_scalar, options_.downsample_scalar,
                   cv::INTER_LINEAR);
    }
    const auto t_read = clock::now();

    const bool is_fed_index = index % options_.frame_skip == 0;
    if (!frame.empty() && is_fed_index) {
        sink.feed(frame, timestamp_, prepare_mask(index, counter, frame.size()));
    }

    const double track = seconds_between(t_read, clock::now());
    if (is_fed_index) {
        track_times_.push_back(track);
    }

    const bool is_last = index + 1 == source.get_frame_count();
    if (!options_.no_sleep && !(localization && is_last)) {
        const double wait = 1.0 / options_.camera_fps - track;
        if (wait > 0.0) {
            std::this_thread::sleep_for(
                std::chrono::microseconds(static_cast<long long>(wait * 1e6)));
        }
    }

    if (counter % log_interval == 0) {
        const auto t_now = clock::now();
        spdlog::debug("frame {}/{} use time (s): {} extracting frame use time (s): {}\n", counter,
                      source.get_frame_count(), seconds_between(t_start, t_now),
                      seconds_between(t_start, t_read));
    }

    if (localization && sink.terminate_is_requested()) {
        return false;
    }
    timestamp_ += 1.0 / options_.camera_fps;
    return !sink.terminate_is_requested();
}

}  // namespace reelscan
}  // namespace kestrel
