// The hand-held camera paths and the per-frame exposure changes of the renderer.

#include <cmath>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "tools/render_sequence/exposure_change.h"
#include "tools/render_sequence/handheld_path.h"

namespace kestrel {
namespace tools {
namespace {

// The two limits serve twice: they go into the options, and the rates measured on the finished
// path are held against them.
struct handheld_case {
    bool loop;
    std::uint32_t seed;
    double max_speed;
    double max_rotation_rate;
};

class HandheldPath : public ::testing::TestWithParam<handheld_case> {};

TEST_P(HandheldPath, KeepsToTheLimitsAndStaysInTheRoom) {
    const handheld_case c = GetParam();
    handheld_options options;
    options.loop = c.loop;
    options.seed = c.seed;
    options.max_speed = c.max_speed;
    options.max_rotation_rate = c.max_rotation_rate;
    const room_options room;
    // The default count is told only whether the path is a loop. The slower case (0.8 and 45)
    // therefore has to fit into as many frames as the other open one.
    const unsigned frames = default_handheld_frames(c.loop);
    const auto poses = make_handheld_path(options, frames, room);
    ASSERT_EQ(poses.size(), frames);

    // These are peak rates, so a single step over a limit fails. The lower bounds keep a path that
    // hardly moves from passing: for limits of 1.0 and 60 the peaks must lie above 0.3 and 24.
    const path_rates rates = max_path_rates(poses, options.fps);
    EXPECT_LE(rates.speed, c.max_speed);
    EXPECT_LE(rates.rotation_rate, c.max_rotation_rate);
    // A hand-held camera turns noticeably faster than the smooth loop's 12 degrees a second.
    EXPECT_GT(rates.rotation_rate, 0.4 * c.max_rotation_rate) << rates.rotation_rate;
    EXPECT_GT(rates.speed, 0.3 * c.max_speed) << rates.speed;

    for (const auto& pose : poses) {
        const Eigen::Vector3d centre = pose.block<3, 1>(0, 3);
        // The smallest coordinate covers the floor and the two walls at zero in one check. The
        // opposite sides differ by axis and need a line of their own.
        EXPECT_GT(centre.minCoeff(), 0.5);
        EXPECT_LT(centre.x(), room.length - 0.5);
        EXPECT_LT(centre.y(), room.width - 0.5);
        EXPECT_LT(centre.z(), room.height - 0.5);
        // R^T R is the identity only when the columns are orthonormal, so a rotation block that
        // was scaled or has drifted shows up here.
        EXPECT_NEAR((pose.block<3, 3>(0, 0).transpose() * pose.block<3, 3>(0, 0) -
                     Eigen::Matrix3d::Identity())
                        .norm(),
                    0.0, 1e-9);
    }

    if (c.loop) {
        // The norm runs over the whole matrix, so position and orientation both have to close.
        EXPECT_NEAR((poses.front() - poses.back()).norm(), 0.0, 1e-6);
    } else {
        // Never back: every frame three seconds or more later is over a metre away.
        const std::size_t apart = static_cast<std::size_t>(3.0 * options.fps);
        // The bound adds to i because the size is unsigned: size minus apart would wrap round for
        // a path shorter than three seconds. With 30 frames a second, apart is 90 and frame 0 is
        // compared with frame 90 onwards.
        for (std::size_t i = 0; i + apart < poses.size(); ++i) {
            for (std::size_t j = i + apart; j < poses.size(); ++j) {
                ASSERT_GT((poses[j].block<3, 1>(0, 3) - poses[i].block<3, 1>(0, 3)).norm(), 1.0)
                    << i << " " << j;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HandheldPath,
                         ::testing::Values(handheld_case{true, 1, 1.0, 60.0},
                                           handheld_case{true, 7, 1.0, 60.0},
                                           handheld_case{false, 1, 1.0, 60.0},
                                           handheld_case{false, 3, 0.8, 45.0}));

TEST(HandheldPathSeed, SameSeedSamePathOtherSeedOtherPath) {
    handheld_options options;
    const room_options room;
    const unsigned frames = default_handheld_frames(true);
    const auto first = make_handheld_path(options, frames, room);
    const auto again = make_handheld_path(options, frames, room);
    options.seed = 2;
    const auto other = make_handheld_path(options, frames, room);
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i], again[i]) << i;
    }
    // The index needs a default loop of more than 100 frames.
    EXPECT_GT((first[100] - other[100]).norm(), 1e-3);
}

TEST(HandheldPathSeed, TooFewFramesForTheLimitsAreRefused) {
    const handheld_options options;
    EXPECT_THROW(make_handheld_path(options, 30, room_options{}), std::invalid_argument);
    EXPECT_THROW(make_handheld_path(options, 1, room_options{}), std::invalid_argument);
}

TEST(ExposureChange, GainAndOffsetVaryWithinTheirRangeAndRepeatForASeed) {
    // Gain amplitude, offset amplitude, frames a second and seed. The gain may run from 1 - 0.4 to
    // 1 + 0.4, and 600 frames at 30 a second make 20 seconds.
    const exposure_change exposure(0.4, 20.0, 30.0, 5);
    const exposure_change again(0.4, 20.0, 30.0, 5);
    // The extremes start on the wrong side of the permitted range, so the first frame replaces all
    // four.
    double min_gain = 2.0, max_gain = 0.0, min_offset = 100.0, max_offset = -100.0;
    for (unsigned i = 0; i < 600; ++i) {
        EXPECT_EQ(exposure.gain(i), again.gain(i));
        EXPECT_EQ(exposure.offset(i), again.offset(i));
        min_gain = std::min(min_gain, exposure.gain(i));
        max_gain = std::max(max_gain, exposure.gain(i));
        min_offset = std::min(min_offset, exposure.offset(i));
        max_offset = std::max(max_offset, exposure.offset(i));
    }
    EXPECT_GE(min_gain, 0.6);
    EXPECT_LE(max_gain, 1.4);
    EXPECT_GE(min_offset, -20.0);
    EXPECT_LE(max_offset, 20.0);
    // Over 20 seconds the changes are strong, not a flicker.
    EXPECT_GT(max_gain - min_gain, 0.2);
    EXPECT_GT(max_offset - min_offset, 10.0);

    cv::Mat image(4, 4, CV_8UC3, cv::Scalar(100, 150, 250));
    exposure.apply(10, image);
    // A value of 100 ends between 100 * 0.6 - 20 = 40 and 100 * 1.4 + 20 = 160. It cannot
    // saturate, and the tolerance has to cover just the rounding to a whole level.
    const double expected = 100.0 * exposure.gain(10) + exposure.offset(10);
    EXPECT_NEAR(image.at<cv::Vec3b>(0, 0)[0], expected, 0.51);
    EXPECT_LE(image.at<cv::Vec3b>(0, 0)[2], 255);
}

TEST(ExposureChange, NoChangeLeavesTheFrameAsItIs) {
    const exposure_change none(0.0, 0.0, 30.0, 5);
    EXPECT_FALSE(none.active());
    cv::Mat image(4, 4, CV_8UC1, cv::Scalar(77));
    // Applied although inactive: the caller need not ask active() first.
    none.apply(3, image);
    EXPECT_EQ(cv::countNonZero(image != 77), 0);
}

}  // namespace
}  // namespace tools
}  // namespace kestrel
