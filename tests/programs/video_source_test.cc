#include "programs/reelscan/video_source.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "tests/support/command_runner.h"

namespace kestrel {
namespace reelscan {
namespace {

constexpr int frame_count = 24;
constexpr int grey_step = 10;

// A video whose frame k is uniformly grey at k times the step, so a frame tells its index.
std::string write_indexed_video(const testing::temporary_directory& directory) {
    const std::string path = directory.path() + "/indexed.avi";
    cv::VideoWriter writer(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30.0,
                           cv::Size(64, 48), false);
    for (int k = 0; k < frame_count; ++k) {
        writer.write(cv::Mat(48, 64, CV_8UC1, cv::Scalar(k * grey_step)));
    }
    return path;
}

int index_of(const cv::Mat& frame) { return cvRound(cv::mean(frame)[0] / grey_step); }

// Reading in order skips the seek; every other order must still give the frame asked for.
TEST(VideoSource, EveryReadOrderGivesTheFrameOfTheIndex) {
    const testing::temporary_directory directory;
    video_source source(write_indexed_video(directory));
    ASSERT_TRUE(source.is_opened());
    ASSERT_EQ(source.get_frame_count(), static_cast<unsigned int>(frame_count));

    std::vector<unsigned int> order;
    for (int k = 0; k < frame_count; ++k) {
        order.push_back(k);
    }
    for (int k = frame_count - 1; k >= 0; --k) {
        order.push_back(k);
    }
    for (const unsigned int k : {5u, 6u, 7u, 3u, 4u, 20u, 21u, 0u, 1u}) {
        order.push_back(k);
    }
    for (const unsigned int index : order) {
        const cv::Mat frame = source.read(index);
        ASSERT_FALSE(frame.empty()) << "frame " << index;
        EXPECT_EQ(index_of(frame), static_cast<int>(index)) << "frame " << index;
    }
}

TEST(VideoSource, AReadPastTheEndFailsAndTheNextReadSeeksAgain) {
    const testing::temporary_directory directory;
    video_source source(write_indexed_video(directory));
    ASSERT_TRUE(source.is_opened());
    EXPECT_TRUE(source.read(frame_count).empty());
    const cv::Mat frame = source.read(2);
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(index_of(frame), 2);
}

// Frame rates are compared as numbers: the rate a video file stores (29.97 as 30000 / 1001)
// matches a camera rate within half a frame per second, the message names the video's rate
// rounded to an integer.
TEST(VideoSource, FrameRatesMatchAsNumbers) {
    struct case_t {
        double video_fps;
        double camera_fps;
        std::string message;
    };
    const std::vector<case_t> cases = {
        {30000.0 / 1001.0, 29.97, ""},
        {30000.0 / 1001.0, 30.0, ""},
        {30.0, 29.97, ""},
        {24000.0 / 1001.0, 24.0, ""},
        {25.0, 30.0, "fps set error, the video FPS is 25"},
        {30.0, 25.0, "fps set error, the video FPS is 30"},
        {30000.0 / 1001.0, 29.4, "fps set error, the video FPS is 30"},
        {0.0, 0.25, "fps set error, the video FPS is 0"},
    };
    const testing::temporary_directory directory;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.video_fps) + " against " + std::to_string(c.camera_fps));
        double video_fps = 0.0;
        if (c.video_fps > 0.0) {
            // The rate as it comes back from a file written at it.
            const std::string path = directory.path() + "/rate.avi";
            {
                cv::VideoWriter writer(path, cv::CAP_FFMPEG,
                                       cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), c.video_fps,
                                       cv::Size(16, 16), false);
                writer.write(cv::Mat(16, 16, CV_8UC1, cv::Scalar(0)));
            }
            video_fps = video_source(path).get_fps();
        }
        if (c.message.empty()) {
            EXPECT_NO_THROW(check_frame_rate(video_fps, c.camera_fps));
            continue;
        }
        try {
            check_frame_rate(video_fps, c.camera_fps);
            ADD_FAILURE();
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // A rate that is not a number, or beyond any integer, is refused and shown as it is.
    for (const double rate : {std::nan(""), 1e300}) {
        try {
            check_frame_rate(rate, 30.0);
            ADD_FAILURE() << rate;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()),
                      "fps set error, the video FPS is " + fmt::format("{}", rate));
        }
    }
}

}  // namespace
}  // namespace reelscan
}  // namespace kestrel
