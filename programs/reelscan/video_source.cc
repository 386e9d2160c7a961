#include "programs/reelscan/video_source.h"

#include <cmath>
#include <iostream>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

namespace kestrel {
namespace reelscan {

video_source::video_source(const std::string& video_file_path)
    : capture_(video_file_path, cv::CAP_FFMPEG) {
    const double frame_count = capture_.get(cv::CAP_PROP_FRAME_COUNT);
    frame_count_ = std::isfinite(frame_count) && frame_count > 0.0
                       ? static_cast<unsigned int>(frame_count)
                       : 0u;
}

cv::Mat video_source::read(const unsigned int index) {
    // A seek makes the FFmpeg back end decode again from a frame well before the target, which
    // costs about fifteen times a plain read; the capture is already at the index when the
    // frames are read in order, so only a jump seeks.
    if (!next_index_ || *next_index_ != index) {
        capture_.set(cv::CAP_PROP_POS_FRAMES, index);
    }
    cv::Mat frame;
    if (!capture_.read(frame)) {
        next_index_.reset();
        return cv::Mat();
    }
    next_index_ = index + 1;
    return frame;
}

double video_source::get_fps() const { return capture_.get(cv::CAP_PROP_FPS); }

void video_source::print_video_properties() const {
    std::cout << "fps:" << static_cast<int>(capture_.get(cv::CAP_PROP_FPS)) << std::endl;
    std::cout << "frame number: " << capture_.get(cv::CAP_PROP_FRAME_COUNT) << std::endl;
    std::cout << "frame height: " << capture_.get(cv::CAP_PROP_FRAME_HEIGHT) << std::endl;
    std::cout << "frame width: " << capture_.get(cv::CAP_PROP_FRAME_WIDTH) << std::endl;
    std::cout << "current frame reading index at:" << capture_.get(cv::CAP_PROP_POS_FRAMES)
              << std::endl;
    std::cout << "Current position of the video file in milliseconds: "
              << capture_.get(cv::CAP_PROP_POS_MSEC) << std::endl;
}

void check_frame_rate(const double video_fps, const double camera_fps) {
    // Rates are compared as numbers; an integer on each side would turn 29.97 into 30 for the
    // video (rounded) and 29 for the camera (truncated).
    // A video without a rate (one that cannot be opened gives 0) matches none.
    if (!(video_fps > 0.0) || !(std::abs(video_fps - camera_fps) < 0.5)) {
        // Rounded to a whole number where it is one; a rate that is not a number or out of range
        // would make that conversion undefined, and is shown as it is.
        const std::string shown = std::abs(video_fps) < 1e9
                                      ? std::to_string(static_cast<int>(video_fps + 0.5))
                                      : fmt::format("{}", video_fps);
        throw std::invalid_argument("fps set error, the video FPS is " + shown);
    }
}

}  // namespace reelscan
}  // namespace kestrel
