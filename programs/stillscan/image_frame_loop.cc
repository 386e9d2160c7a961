/*
 * Drives a list of images into a sink one position at a time and keeps the timing of each fed
 * position. Both public loops pass successive positions to step, which reads, checks, feeds, times
 * and paces one image, and they stop early once it returns false. Before returning normally they
 * wait until the sink reports no running loop BA. Timings and unreadable paths gather in the
 * object over all passes, for the caller to fetch afterwards.
 */
#include "programs/stillscan/image_frame_loop.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <opencv2/imgcodecs.hpp>

#include "programs/common/image_size_check.h"

namespace kestrel {
namespace stillscan {
namespace {

using clock = std::chrono::steady_clock;

// The timing list never reserves more than this many entries up front.
constexpr std::size_t max_reserved_track_times = 1u << 20;

cv::Mat read_unchanged(const std::string& path) { return cv::imread(path, cv::IMREAD_UNCHANGED); }

}  // namespace

// An empty reader is replaced by read_unchanged, so step can call read_image_ without testing it.
image_frame_loop::image_frame_loop(const image_frame_loop_options& options, const cv::Mat& mask,
                                   image_reader read_image)
    : options_(options),
      mask_(mask),
      read_image_(read_image ? std::move(read_image) : image_reader(read_unchanged)) {}

// Takes the list by value because it is reversed in place: three passes over a, b, c run a b c, c
// b a, a b c.
void image_frame_loop::run_mapping(std::vector<image_sequence::frame> frames,
                                   const unsigned int repeat_times, driver::frame_sink& sink) {
    track_times_.reserve(
        std::min(static_cast<std::size_t>(frames.size()) * repeat_times, max_reserved_track_times));
    bool terminated = false;
    for (unsigned int pass = 0; pass < repeat_times && !terminated; ++pass) {
        if (pass > 0) {
            std::reverse(frames.begin(), frames.end());
        }
        for (std::size_t j = 0; j < frames.size(); ++j) {
            if (!step(frames, j, sink)) {
                // The break leaves only this pass; the flag keeps the outer loop from starting
                // another.
                terminated = true;
                break;
            }
        }
    }
    wait_for_loop_BA(sink);
}

void image_frame_loop::run_localization(const std::vector<image_sequence::frame>& frames,
                                        driver::frame_sink& sink) {
    track_times_.reserve(std::min(frames.size(), max_reserved_track_times));
    for (std::size_t j = 0; j < frames.size(); ++j) {
        if (!step(frames, j, sink)) {
            break;
        }
    }
    wait_for_loop_BA(sink);
}

void image_frame_loop::wait_for_loop_BA(const driver::frame_sink& sink) {
    while (sink.loop_BA_is_running()) {
        std::this_thread::sleep_for(std::chrono::microseconds(5000));
    }
}

bool image_frame_loop::step(const std::vector<image_sequence::frame>& frames, const std::size_t j,
                            driver::frame_sink& sink) {
    const image_sequence::frame& current = frames[j];
    const cv::Mat image = read_image_(current.img_path);
    // The clock starts after the read, so loading the file is not counted as tracking time.
    const auto t1 = clock::now();
    if (image.empty()) {
        // Recorded before the skip is considered, so skipped positions count too; the set keeps an
        // image that fails in several passes to one entry.
        unreadable_paths_.insert(current.img_path);
    }

    // With four images and a skip of 2, the forward pass feeds images 0 and 2 and the reversed one
    // feeds 3 and 1. The skip must not be zero.
    const bool is_fed_position = j % options_.frame_skip == 0;
    double paused = 0.0;
    if (!image.empty() && is_fed_position) {
        driver::check_frame_size(image.size(), "image " + current.img_path, options_.camera_size);
        driver::check_mask_size(mask_, "mask file " + options_.mask_path, image.size());
        paused = sink.feed(image, current.timestamp, mask_);
    }
    // The time the viewer's Pause held the image is no tracking time.
    const double track = std::chrono::duration<double>(clock::now() - t1).count() - paused;
    // An unreadable image at a fed position still adds an entry, though nothing was fed.
    if (is_fed_position) {
        track_times_.push_back(track);
    }

    // Pace until the next image's time; in a backward pass that time has passed already.
    if (!options_.no_sleep && j + 1 < frames.size()) {
        // Stamps 0.0 and 0.1 with 0.03 s of tracking leave 0.07 s, a sleep of about 70000
        // microseconds.
        const double wait = frames[j + 1].timestamp - (current.timestamp + track);
        if (wait > 0.0) {
            std::this_thread::sleep_for(
                std::chrono::microseconds(static_cast<long long>(wait * 1e6)));
        }
    }
    return !sink.terminate_is_requested();
}

}  // namespace stillscan
}  // namespace kestrel
