/*
 * Passes the frame loops' calls on to the system, so that the loops depend only on the
 * `frame_sink` interface.
 */
#ifndef KESTREL_PROGRAMS_COMMON_SYSTEM_SINK_H
#define KESTREL_PROGRAMS_COMMON_SYSTEM_SINK_H

#include "kestrel/system.h"
#include "programs/common/frame_sink.h"

namespace kestrel {
namespace driver {

// The SLAM system as the frame loops' sink.
class system_sink final : public frame_sink {
public:
    explicit system_sink(kestrel::system& sys) : sys_(sys) {}

    double feed(const cv::Mat& frame, const double timestamp, const cv::Mat& mask) override {
        // The paused seconds belong to the last feed, so they are asked for right after it.
        sys_.feed_monocular_frame(frame, timestamp, mask);
        return sys_.get_last_feed_paused_seconds();
    }
    bool terminate_is_requested() const override { return sys_.terminate_is_requested(); }
    bool loop_BA_is_running() const override { return sys_.loop_BA_is_running(); }

private:
    // Not owned: the system must outlive the sink.
    kestrel::system& sys_;
};

}  // namespace driver
}  // namespace kestrel

#endif  // KESTREL_PROGRAMS_COMMON_SYSTEM_SINK_H
