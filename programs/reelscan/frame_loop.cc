/*
 * Takes frames from a source by index, prepares each with its mask and feeds the chosen ones to
 * the sink, keeping time as it goes. Both public loops only decide the order of the indices; the
 * work on one frame is in `step`, whose false result ends the loop. The mask is loaded in one part
 * of the step and fitted to the frame in another, with `mask_` and `mask_source_` carrying it
 * between them. The timestamp, the tracking times and the record of unreadable frames run on
 * through all passes of one object.
 */
#include "programs/reelscan/frame_loop.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <spdlog/spdlog.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "programs/common/image_size_check.h"
#include "programs/common/mask_image.h"

namespace kestrel {
namespace reelscan {
namespace {

using clock = std::chrono::steady_clock;

// Measured in loop counts, which restart with each pass, so the first step of a pass is logged.
constexpr unsigned int log_interval = 60;
// The timing list never reserves more than this many entries up front.
constexpr std::size_t max_reserved_track_times = 1u << 20;

double seconds_between(const clock::time_point from, const clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// The width is a minimum: index 7 gives "/0007.jpg", index 12345 gives "/12345.jpg".
std::string mask_file_path(const std::string& directory, const unsigned int frame_index) {
    char name[32];
    std::snprintf(name, sizeof(name), "/%04u.jpg", frame_index);
    return directory + name;
}

}  // namespace

frame_loop::frame_loop(const frame_loop_options& options, const cv::Mat& uniform_mask)
    : options_(options), mask_(uniform_mask), mask_source_(options.uniform_mask_path) {}

void frame_loop::reserve_track_times(const unsigned int frame_count, const unsigned int passes) {
    // Widened before the multiplication, which could overflow an unsigned int. The cap limits only
    // the reservation; the list still grows past it.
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
            // With 5 frames a backward pass visits 4, 3, 2, 1, 0, so the frame at the turn is read
            // twice in a row.
            const unsigned int index = is_reverse ? frame_count - 1 - counter : counter;
            if (!step(source, sink, index, counter, false)) {
                terminated = true;
                break;
            }
        }
    }
    // Reached after an early stop as well, so a running loop BA is waited for either way.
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

void frame_loop::record_unreadable(const unsigned int frame_index, const unsigned int frame_count) {
    // One flag per frame, so a frame that fails in several passes is counted once.
    is_unreadable_.resize(frame_count, false);
    if (frame_index < is_unreadable_.size() && !is_unreadable_[frame_index]) {
        is_unreadable_[frame_index] = true;
        ++num_unreadable_frames_;
    }
}

void frame_loop::load_frame_mask(const unsigned int frame_index, const unsigned int loop_counter) {
    if (options_.mask_directory.empty() ||
        !std::filesystem::is_directory(options_.mask_directory)) {
        return;
    }
    mask_source_ = mask_file_path(options_.mask_directory, frame_index);
    // `imread` returns an empty image on failure. The error is left to `fit_mask`, so a missing
    // mask of a frame that is not fed does not stop the run.
    mask_ = cv::imread(mask_source_, cv::IMREAD_GRAYSCALE);
    if (loop_counter % log_interval == 0) {
        spdlog::debug("load mask file :{}", mask_source_);
    }
}

cv::Mat frame_loop::fit_mask(const cv::Size& frame_size) const {
    cv::Mat source = mask_;
    if (source.empty() && !options_.mask_directory.empty()) {
        // A frame is never fed without the mask it was given: read again, the mask file either
        // comes or names why it is missing.
        source = driver::read_mask_image(mask_source_);
    }
    // Still empty here means that no mask is in use, so there is no size to check.
    if (source.empty()) {
        return source;
    }
    // Shares its pixels with `mask_` until the resize gives it a buffer of its own. `mask_` stays
    // at full size, so a uniform mask is scaled once for each fed frame and never twice over.
    cv::Mat mask = source;
    // Nearest neighbour keeps the mask's own values; interpolation would make in-between greys at
    // its edges.
    if (options_.downsample_scalar != 1.0) {
        cv::resize(source, mask, cv::Size(), options_.downsample_scalar, options_.downsample_scalar,
                   cv::INTER_NEAREST);
    }
    driver::check_mask_size(mask, "mask file " + mask_source_, frame_size);
    return mask;
}

bool frame_loop::step(frame_source& source, driver::frame_sink& sink, const unsigned int index,
                      const unsigned int counter, const bool localization) {
    const auto t_start = clock::now();
    cv::Mat frame = source.read(index);
    if (frame.empty()) {
        record_unreadable(index, source.get_frame_count());
    }
    // `resize` throws on an empty image, so an unreadable frame must skip it.
    if (!frame.empty() && options_.downsample_scalar != 1.0) {
        cv::resize(frame, frame, cv::Size(), options_.downsample_scalar, options_.downsample_scalar,
                   cv::INTER_LINEAR);
    }
    // Tracking time starts here: it takes in the mask loading, the size checks and the feed, but
    // not the reading and scaling of the frame.
    const auto t_read = clock::now();

    // The per-frame mask is read for every frame, fed or not.
    load_frame_mask(index, counter);
    // Tests the index and not the loop counter, so backward passes feed the same frames as forward
    // ones: with a skip of 3, frames 0, 3, 6 and so on. The skip must not be 0.
    const bool is_fed_index = index % options_.frame_skip == 0;
    double paused = 0.0;
    if (!frame.empty() && is_fed_index) {
        driver::check_frame_size(frame.size(),
                                 "frame " + std::to_string(index) + " of " + options_.video_path,
                                 options_.camera_size);
        paused = sink.feed(frame, timestamp_, fit_mask(frame.size()));
    }

    // The time the viewer's Pause held the frame is no tracking time.
    const double track = seconds_between(t_read, clock::now()) - paused;
    if (is_fed_index) {
        track_times_.push_back(track);
    }

    const bool is_last = index + 1 == source.get_frame_count();
    if (!options_.no_sleep && !(localization && is_last)) {
        // At 30 fps a frame has 33.3 ms; after 20 ms of tracking the loop sleeps 13.3 ms. Skipped
        // frames wait too, and time lost on a slow frame is not made up later.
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

    // Localisation leaves before the timestamp moves on, mapping after it.
    if (localization && sink.terminate_is_requested()) {
        return false;
    }
    // Advances for skipped and unreadable frames too, so timestamps keep to the video's time: at
    // 30 fps, frame 30 of the first pass is at 1 s.
    timestamp_ += 1.0 / options_.camera_fps;
    return !sink.terminate_is_requested();
}

}  // namespace reelscan
}  // namespace kestrel
