#ifndef KESTREL_TESTS_SUPPORT_RECORDING_SINK_H
#define KESTREL_TESTS_SUPPORT_RECORDING_SINK_H

#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "programs/common/frame_sink.h"

namespace kestrel {
namespace testing {

// A frame sink that records every fed frame's first pixel, timestamp and mask, reports
// `paused_seconds` as each feed's paused time, and asks to terminate once `terminate_after`
// frames were fed (never when negative).
class recording_sink final : public driver::frame_sink {
public:
    struct fed_frame {
        unsigned int first_pixel;
        double timestamp;
        cv::Mat mask;
    };

    double feed(const cv::Mat& frame, const double timestamp, const cv::Mat& mask) override {
        fed.push_back({frame.ptr<unsigned char>(0)[0], timestamp, mask});
        return paused_seconds;
    }
    bool terminate_is_requested() const override {
        return terminate_after >= 0 && static_cast<int>(fed.size()) >= terminate_after;
    }
    bool loop_BA_is_running() const override { return false; }

    std::vector<fed_frame> fed;
    int terminate_after = -1;
    // What every feed reports as its paused time.
    double paused_seconds = 0.0;
};

}  // namespace testing
}  // namespace kestrel

#endif  // KESTREL_TESTS_SUPPORT_RECORDING_SINK_H
