#include "programs/reelscan/frame_loop.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "programs/common/input_error.h"
#include "programs/stillscan/image_frame_loop.h"
#include "tests/support/captured_log.h"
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
    options.camera_size = cv::Size(6, 4);
    options.video_path = "video.avi";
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

// A per-frame mask is scaled with its frame; one of another size, a missing file or a file that
// is no image is refused as a uniform mask file is.
TEST(FrameLoop, MasksAreScaledAndChecked) {
    const testing::temporary_directory directory;
    cv::imwrite(directory.path() + "/0002.jpg", cv::Mat(8, 12, CV_8UC1, cv::Scalar(255)));
    cv::imwrite(directory.path() + "/0003.jpg", cv::Mat(5, 5, CV_8UC1, cv::Scalar(255)));
    directory.write_file("0004.jpg", "not an image");

    frame_loop_options options = fast_options();
    options.mask_directory = directory.path();
    options.downsample_scalar = 0.5;
    frame_loop loop(options, cv::Mat());
    loop.load_frame_mask(2, 2);
    EXPECT_EQ(loop.fit_mask(cv::Size(6, 4)).size(), cv::Size(6, 4));
    const std::vector<std::pair<unsigned int, std::string>> refused = {
        {1, "mask file " + directory.path() + "/0001.jpg does not exist"},
        {3, "mask file " + directory.path() + "/0003.jpg is 2 x 2 pixels but the frame is 6 x 4"},
        {4, "mask file " + directory.path() + "/0004.jpg is not an image"},
    };
    for (const auto& [index, message] : refused) {
        loop.load_frame_mask(index, index);
        try {
            loop.fit_mask(cv::Size(6, 4));
            ADD_FAILURE() << message;
        } catch (const driver::input_error& e) {
            EXPECT_EQ(e.what(), message);
        }
    }

    const frame_loop uniform(fast_options(), cv::Mat(4, 6, CV_8UC1, cv::Scalar(1)));
    EXPECT_EQ(uniform.fit_mask(cv::Size(6, 4)).size(), cv::Size(6, 4));
    EXPECT_THROW(uniform.fit_mask(cv::Size(12, 8)), std::runtime_error);
}

// Every frame's mask is read, fed or passed over by the frame skip, with the debug line at every
// 60th loop count; in a backward pass the file is that of the frame index.
TEST(FrameLoop, PerFrameMasksAreReadForEveryFrame) {
    const testing::temporary_directory directory;
    // Masks for the fed frames (multiples of 7) and for frame 60, which is not fed.
    for (int index = 0; index <= 120; ++index) {
        if (index % 7 == 0 || index == 60) {
            char name[16];
            std::snprintf(name, sizeof(name), "/%04d.jpg", index);
            cv::imwrite(directory.path() + name, cv::Mat(4, 6, CV_8UC1, cv::Scalar(index + 1)));
        }
    }
    frame_loop_options options = fast_options();
    options.mask_directory = directory.path();
    options.frame_skip = 7;
    options.repeat_times = 2;
    frame_loop loop(options, cv::Mat());
    indexed_source source(121);
    recording_sink sink;
    const testing::captured_log log;
    loop.run_mapping(source, sink);

    std::vector<std::string> mask_lines;
    for (const auto& message : log.messages()) {
        if (message.rfind("load mask file :", 0) == 0) {
            mask_lines.push_back(message.substr(message.rfind('/') + 1));
        }
    }
    EXPECT_EQ(mask_lines, (std::vector<std::string>{"0000.jpg", "0060.jpg", "0120.jpg", "0120.jpg",
                                                    "0060.jpg", "0000.jpg"}));
    // Frame 63 is fed with its own mask, not with that of frame 60 read before it.
    ASSERT_GT(sink.fed.size(), 9u);
    EXPECT_EQ(sink.fed[0].mask.at<unsigned char>(0, 0), 1);
    EXPECT_EQ(sink.fed[9].first_pixel, 63u);
    EXPECT_EQ(sink.fed[9].mask.at<unsigned char>(0, 0), 64);
}

// A fed frame must have the camera's size; frames that cannot be read are counted once each.
TEST(FrameLoop, FrameSizesAreCheckedAndUnreadableFramesCounted) {
    frame_loop_options options = fast_options();
    options.camera_size = cv::Size(640, 480);
    frame_loop wrong_size(options, cv::Mat());
    indexed_source source(3);
    recording_sink sink;
    try {
        wrong_size.run_localization(source, sink);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "frame 0 of video.avi is 6 x 4 pixels but Camera.cols x Camera.rows is "
                     "640 x 480");
    }

    frame_loop_options passes = fast_options();
    passes.repeat_times = 3;
    frame_loop loop(passes, cv::Mat());
    indexed_source gap(5, 2);
    loop.run_mapping(gap, sink);
    EXPECT_EQ(loop.get_num_unreadable_frames(), 1u);
}

// The time a feed waited paused (the viewer's Pause) is taken off the frame's tracking time, in
// both programs' loops; the sink here reports far more than any frame can take.
TEST(FrameLoop, PausedTimeIsNoTrackingTime) {
    recording_sink sink;
    sink.paused_seconds = 1000.0;
    frame_loop video_loop(fast_options(), cv::Mat());
    indexed_source source(3);
    video_loop.run_localization(source, sink);

    stillscan::image_frame_loop_options image_options;
    image_options.no_sleep = true;
    image_options.camera_size = cv::Size(6, 4);
    stillscan::image_frame_loop image_loop(
        image_options, cv::Mat(), [](const std::string&) { return cv::Mat(4, 6, CV_8UC1); });
    image_loop.run_localization({{"a", 0.0}, {"b", 0.1}}, sink);

    for (const auto* times : {&video_loop.get_track_times(), &image_loop.get_track_times()}) {
        ASSERT_FALSE(times->empty());
        for (const double seconds : *times) {
            EXPECT_LT(seconds, -900.0);
        }
    }
}

}  // namespace
}  // namespace reelscan
}  // namespace kestrel
