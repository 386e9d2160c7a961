#include "programs/reelscan/frame_loop.h"

#include <cmath>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "tests/support/command_runner.h"
#include "tests/support/recording_sink.h"

namespace kestrel {
namespace reelscan {
namespace {

// Frames whose single pixel holds their index; frame `unreadable` cannot be read.
class indexed_source final : public frame_source {
public:
    explicit indexed_source(const unsigned int frame_count, const int unreadable = -1)
        : frame_count_(frame_count), unreadable_(unreadable) {}

    unsigned int get_frame_count() const override { return frame_count_; }
    cv::Mat read(const unsigned int index) override {
        reads.push_back(index);
        if (static_cast<int>(index) == unreadable_) {
            return cv::Mat();
        }
        return cv::Mat(4, 6, CV_8UC1, cv::Scalar(index));
    }

    std::vector<unsigned int> reads;

private:
    unsigned int frame_count_;
    int unreadable_;
};

using testing::recording_sink;

frame_loop_options fast_options() {
    frame_loop_options options;
    options.no_sleep = true;
    options.camera_fps = 10.0;
    return options;
}

TEST(FrameLoop, ForwardAndReversePassesWithAdvancingTimestamps) {
    frame_loop_options options = fast_options();
    options.repeat_times = 2;
    frame_loop loop(options, cv::Mat());
    indexed_source source(4);
    recording_sink sink;
    loop.run_mapping(source, sink);

    const std::vector<unsigned int> expected_order = {0, 1, 2, 3, 3, 2, 1, 0};
    ASSERT_EQ(sink.fed.size(), expected_order.size());
    for (std::size_t k = 0; k < expected_order.size(); ++k) {
        EXPECT_EQ(sink.fed[k].first_pixel, expected_order[k]);
        EXPECT_NEAR(sink.fed[k].timestamp, 0.1 * k, 1e-12);
    }
    EXPECT_EQ(loop.get_track_times().size(), 8u);
}

TEST(FrameLoop, FrameSkipSelectsByFrameIndexInBothDirections) {
    frame_loop_options options = fast_options();
    options.repeat_times = 2;
    options.frame_skip = 3;
    frame_loop loop(options, cv::Mat());
    indexed_source source(7, 4);
    recording_sink sink;
    loop.run_mapping(source, sink);

    std::vector<unsigned int> fed;
    std::vector<double> timestamps;
    for (const auto& frame : sink.fed) {
        fed.push_back(frame.first_pixel);
        timestamps.push_back(frame.timestamp);
    }
    EXPECT_EQ(fed, (std::vector<unsigned int>{0, 3, 6, 6, 3, 0}));
    // Every frame is read and advances the timestamp, fed or not: frame 6 of the reverse pass
    // is the 8th frame stepped.
    EXPECT_EQ(source.reads.size(), 14u);
    EXPECT_NEAR(timestamps[3], 0.7, 1e-12);
    EXPECT_NEAR(timestamps[5], 1.3, 1e-12);
    EXPECT_EQ(loop.get_track_times().size(), 6u);
}

TEST(FrameLoop, TerminateEndsAllPasses) {
    frame_loop_options options = fast_options();
    options.repeat_times = 3;
    frame_loop loop(options, cv::Mat());
    indexed_source source(5);
    recording_sink sink;
    sink.terminate_after = 2;
    loop.run_mapping(source, sink);
    EXPECT_EQ(sink.fed.size(), 2u);
    EXPECT_EQ(source.reads.size(), 2u);

    frame_loop localization(fast_options(), cv::Mat());
    indexed_source forward(5);
    recording_sink localization_sink;
    localization_sink.terminate_after = 3;
    localization.run_localization(forward, localization_sink);
    EXPECT_EQ(localization_sink.fed.size(), 3u);
}

TEST(FrameLoop, MasksAreScaledAndChecked) {
    const testing::temporary_directory directory;
    cv::imwrite(directory.path() + "/0002.jpg", cv::Mat(8, 12, CV_8UC1, cv::Scalar(255)));
    cv::imwrite(directory.path() + "/0003.jpg", cv::Mat(5, 5, CV_8UC1, cv::Scalar(255)));

    frame_loop_options options = fast_options();
    options.mask_directory = directory.path();
    options.downsample_scalar = 0.5;
    const frame_loop loop(options, cv::Mat());
    EXPECT_EQ(loop.prepare_mask(2, 2, cv::Size(6, 4)).size(), cv::Size(6, 4));
    EXPECT_TRUE(loop.prepare_mask(1, 1, cv::Size(6, 4)).empty());  // no file: no mask
    EXPECT_THROW(loop.prepare_mask(3, 3, cv::Size(6, 4)), std::runtime_error);

    frame_loop_options uniform_options = fast_options();
    const frame_loop uniform(uniform_options, cv::Mat(4, 6, CV_8UC1, cv::Scalar(1)));
    EXPECT_EQ(uniform.prepare_mask(9, 9, cv::Size(6, 4)).size(), cv::Size(6, 4));
    EXPECT_THROW(uniform.prepare_mask(9, 9, cv::Size(12, 8)), std::runtime_error);
}

}  // namespace
}  // namespace reelscan
}  // namespace kestrel
