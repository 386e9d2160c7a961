#ifndef KESTREL_PROGRAMS_COMMON_FRAME_SINK_H
#define KESTREL_PROGRAMS_COMMON_FRAME_SINK_H

#include <opencv2/core/mat.hpp>

namespace kestrel {
namespace driver {

// What the frame loops feed: the SLAM system in a run, a recorder in tests.
class frame_sink {
public:
    virtual ~frame_sink() = default;

    // Returns how long the feed waited paused, in seconds, which is no tracking time.
    virtual double feed(const cv::Mat& frame, double timestamp, const cv::Mat& mask) = 0;
    virtual bool terminate_is_requested() const = 0;
    virtual bool loop_BA_is_running() const = 0;
};

}  // namespace driver
}  // namespace kestrel

#endif  // KESTREL_PROGRAMS_COMMON_FRAME_SINK_H
