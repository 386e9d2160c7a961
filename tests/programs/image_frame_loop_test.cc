/*
 * Drives the image loop with one-letter paths and a reader that makes 2 x 2 images in memory, so a
 * whole run can be checked as a short string. A name such as "abc" becomes timed frames, the loop
 * reads each path through the callback it was given, and the sink records what was fed, which is
 * turned back into letters. The tests cover pass order, frame skip, early termination, waiting
 * between frames and size checks.
 */
#include "programs/stillscan/image_frame_loop.h"

#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/recording_sink.h"

namespace kestrel {
namespace stillscan {
namespace {

using testing::recording_sink;

// Images a, b, c, ... at 10 frames per second; the image of "x" holds the letter's code and the
// path "unreadable" gives no image.
std::vector<image_sequence::frame> make_frames(const std::string& names) {
    std::vector<image_sequence::frame> frames;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The timestamp follows the place in the string, not the letter: in "aub", b gets 0.2 even
        // though u gives no image.
        frames.push_back({std::string(1, names[i]), 0.1 * static_cast<double>(i)});
    }
    return frames;
}

cv::Mat read_letter(const std::string& path) {
    // The path "u" stands for an unreadable image; an empty matrix is how the reader reports it.
    if (path == "u") {
        return cv::Mat();
    }
    // The letter's code fills every pixel, so the first pixel alone identifies the image once it
    // is fed.
    return cv::Mat(2, 2, CV_8UC1, cv::Scalar(path.at(0)));
}

image_frame_loop_options options(const unsigned int frame_skip, const bool no_sleep) {
    image_frame_loop_options options;
    options.frame_skip = frame_skip;
    options.no_sleep = no_sleep;
    // Must match the size read_letter produces, or the loop refuses the first image.
    options.camera_size = cv::Size(2, 2);
    // Only quoted in error messages here; the mask itself is handed to the loop as a matrix.
    options.mask_path = "mask.png";
    return options;
}

std::string fed_letters(const recording_sink& sink) {
    std::string letters;
    for (const auto& frame : sink.fed) {
        letters += static_cast<char>(frame.first_pixel);
    }
    return letters;
}

TEST(ImageFrameLoop, PassesAlternateWithEachImagesOwnTimestamp) {
    image_frame_loop loop(options(1, true), cv::Mat(), read_letter);
    recording_sink sink;
    loop.run_mapping(make_frames("abc"), 3, sink);
    EXPECT_EQ(fed_letters(sink), "abccbaabc");
    // Timestamps run backwards with the reversed pass, and the image at each turn is fed twice
    // with the same time: c at 0.2, then a at 0.0.
    const double expected[] = {0.0, 0.1, 0.2, 0.2, 0.1, 0.0, 0.0, 0.1, 0.2};
    for (std::size_t k = 0; k < sink.fed.size(); ++k) {
        EXPECT_NEAR(sink.fed[k].timestamp, expected[k], 1e-12);
    }
}

TEST(ImageFrameLoop, FrameSkipCountsPositionsInTheCurrentOrder) {
    image_frame_loop loop(options(2, true), cv::Mat(), read_letter);
    recording_sink sink;
    loop.run_mapping(make_frames("abcde"), 2, sink);
    // Positions 0, 2 and 4 of "abcde" give a, c, e; the same positions of the reversed "edcba"
    // give e, c, a.
    EXPECT_EQ(fed_letters(sink), "aceeca");

    // An unreadable image at a fed position is timed but not fed.
    image_frame_loop with_gap(options(1, true), cv::Mat(), read_letter);
    recording_sink gap_sink;
    with_gap.run_localization(make_frames("aub"), gap_sink);
    EXPECT_EQ(fed_letters(gap_sink), "ab");
    EXPECT_EQ(with_gap.get_track_times().size(), 3u);
    EXPECT_EQ(with_gap.get_num_unreadable_images(), 1u);
    // Counted once however many passes meet it.
    image_frame_loop passes(options(1, true), cv::Mat(), read_letter);
    // Both u entries share one path, and three passes meet them six times in all, yet the count
    // stays 1.
    passes.run_mapping(make_frames("aubu"), 3, gap_sink);
    EXPECT_EQ(passes.get_num_unreadable_images(), 1u);
}

TEST(ImageFrameLoop, TerminateEndsAllPasses) {
    image_frame_loop loop(options(1, true), cv::Mat(), read_letter);
    recording_sink sink;
    sink.terminate_after = 2;
    loop.run_mapping(make_frames("abcd"), 3, sink);
    EXPECT_EQ(fed_letters(sink), "ab");
}

TEST(ImageFrameLoop, PacesForwardPassesOnly) {
    image_frame_loop loop(options(1, false), cv::Mat(), read_letter);
    recording_sink sink;
    const auto start = std::chrono::steady_clock::now();
    loop.run_localization(make_frames("abc"), sink);
    const double forward =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The two waits add up to 0.2 s; the bound leaves a little room for timer rounding.
    EXPECT_GE(forward, 0.19);  // waits 0.1 s after a and after b, none after c

    std::vector<image_sequence::frame> backward = make_frames("abc");
    // Reversed, the timestamps fall from 0.2 to 0.0, so no next frame lies ahead to wait for.
    std::reverse(backward.begin(), backward.end());
    const auto backward_start = std::chrono::steady_clock::now();
    loop.run_localization(backward, sink);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - backward_start).count();
    // Half of one 0.1 s interval, so even a single wait would fail the test.
    EXPECT_LT(elapsed, 0.05);
}

// A fed image must have the camera's size, and the mask the image's; images of mixed sizes fail at
// the first that differs.
TEST(ImageFrameLoop, ImageAndMaskSizesAreChecked) {
    struct case_t {
        std::string names;
        cv::Mat mask;
        std::string message;
    };
    const std::vector<case_t> cases = {
        {"aLb", cv::Mat(), "image L is 3 x 3 pixels but Camera.cols x Camera.rows is 2 x 2"},
        {"ab", cv::Mat(4, 4, CV_8UC1), "mask file mask.png is 4 x 4 pixels but the frame is 2 x 2"},
    };
    const auto read_sized = [](const std::string& path) {
        return path == "L" ? cv::Mat(3, 3, CV_8UC1, cv::Scalar(0)) : read_letter(path);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        image_frame_loop loop(options(1, true), c.mask, read_sized);
        recording_sink sink;
        try {
            loop.run_mapping(make_frames(c.names), 1, sink);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

}  // namespace
}  // namespace stillscan
}  // namespace kestrel
