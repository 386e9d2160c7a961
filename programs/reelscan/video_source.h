#ifndef KESTREL_PROGRAMS_REELSCAN_VIDEO_SOURCE_H
#define KESTREL_PROGRAMS_REELSCAN_VIDEO_SOURCE_H

#include <optional>
#include <string>

#include <opencv2/videoio.hpp>

#include "programs/reelscan/frame_source.h"

namespace kestrel {
namespace reelscan {

// The frames of a video file through OpenCV's FFmpeg back end, read by index so that forward
// and backward passes take the same path. The capture seeks only when the index is not the
// frame that follows the last one read.
class video_source final : public frame_source {
public:
    // A file that cannot be opened gives a source that is not opened, with no frames.
    explicit video_source(const std::string& video_file_path);

    bool is_opened() const { return capture_.isOpened(); }

    unsigned int get_frame_count() const override { return frame_count_; }
    cv::Mat read(unsigned int index) override;

    // The capture's frame rate.
    double get_fps() const;

    // Prints the capture's properties to standard output.
    void print_video_properties() const;

private:
    mutable cv::VideoCapture capture_;
    unsigned int frame_count_ = 0;
    // The index the capture reads next without a seek; empty at the start and after a failure.
    std::optional<unsigned int> next_index_;
};

// Throws std::invalid_argument "fps set error, the video FPS is <rate rounded to an integer>"
// unless the video's frame rate and the camera's are within half a frame per second of each
// other: 29.97 matches 29.97 and 30, 25 does not match 30. A rate of 0 or less matches none.
void check_frame_rate(double video_fps, double camera_fps);

}  // namespace reelscan
}  // namespace kestrel

#endif  // KESTREL_PROGRAMS_REELSCAN_VIDEO_SOURCE_H
