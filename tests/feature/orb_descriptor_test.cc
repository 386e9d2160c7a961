#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "kestrel/feature/orb_extractor.h"
#include "kestrel/feature/orb_point_pairs.h"
#include "tests/feature/open_orb_extractor.h"

namespace kestrel {
namespace feature {
namespace {

TEST(FastCos, ReferencePointsAndErrorBound) {
    EXPECT_EQ(fast_cos(0.0f), 0.999403059f);
    EXPECT_EQ(fast_cos(3.14159274f), -0.999403059f);
    EXPECT_NEAR(fast_cos(1.5707964f), -0.0006f, 0.00005f);
    // -pi/2 reduces to 3 pi / 2, which the last quadrant evaluates.
    EXPECT_NEAR(fast_cos(-1.5707964f), 0.0006f, 0.00005f);
    EXPECT_NEAR(fast_cos(1.04719758f), 0.5f, 0.0006f);
    EXPECT_NEAR(fast_cos(-2.0943951f), -0.5f, 0.0006f);
    EXPECT_NEAR(fast_cos(6.28318548f), 0.999403f, 0.00001f);

    double worst = 0.0;
    for (int i = -400000; i <= 400000; ++i) {
        const float x = static_cast<float>(i) * 0.0001f;
        worst = std::max(worst, std::abs(static_cast<double>(fast_cos(x)) - std::cos(x)));
    }
    EXPECT_LT(worst, 0.0006);
    EXPECT_GT(worst, 0.0005);  // the polynomial's own error, not a library cosine
}

TEST(OrbDescriptor, PatternStartsAndEndsAsPublished) {
    const std::vector<float> first(orb_point_pairs, orb_point_pairs + 20);
    EXPECT_EQ(first, (std::vector<float>{8,  -3, 9, 5,   4,  2,   7, -12, -11, 9,
                                         -8, 2,  7, -12, 12, -13, 2, -13, 2,   12}));
    const std::vector<float> last(orb_point_pairs + 1020, orb_point_pairs + 1024);
    EXPECT_EQ(last, (std::vector<float>{-1, -6, 0, -11}));
    for (const float offset : orb_point_pairs) {
        EXPECT_GE(offset, -13.0f);
        EXPECT_LE(offset, 12.0f);
        EXPECT_EQ(offset, std::round(offset));
    }
}

// At angle 0, bit j of byte i compares the pixels at (x1, y1) and (x2, y2) of pair 8 i + j,
// x along the row and y down the columns.
TEST(OrbDescriptor, UnrotatedBitsComparePatternPixels) {
    open_orb_extractor extractor{orb_params{}};
    cv::Mat noise(80, 90, CV_8U);
    cv::RNG(5).fill(noise, cv::RNG::UNIFORM, 0, 256);
    const cv::KeyPoint keypoint(45.0f, 40.0f, 31.0f, 0.0f);
    unsigned char descriptor[32];
    extractor.compute_descriptor(keypoint, noise, descriptor);
    for (int p = 0; p < 256; ++p) {
        const float* pair = orb_point_pairs + 4 * p;
        const auto value = [&](const float x, const float y) {
            return noise.at<unsigned char>(40 + static_cast<int>(y), 45 + static_cast<int>(x));
        };
        const bool expected = value(pair[0], pair[1]) < value(pair[2], pair[3]);
        EXPECT_EQ((descriptor[p / 8] >> (p % 8)) & 1, expected ? 1 : 0) << p;
    }
}

TEST(OrbDescriptor, UniformPatchHasAngleZeroAndNoBits) {
    open_orb_extractor extractor{orb_params{}};
    const cv::Mat uniform(64, 64, CV_8U, cv::Scalar(77));
    std::vector<cv::KeyPoint> keypoints = {cv::KeyPoint(32.0f, 32.0f, 31.0f, 123.0f),
                                           cv::KeyPoint(30.4f, 31.6f, 31.0f, 45.0f)};
    extractor.compute_orientations(uniform, keypoints);
    cv::Mat descriptors;
    extractor.compute_descriptors(uniform, keypoints, descriptors);
    ASSERT_EQ(descriptors.size(), cv::Size(32, 2));
    EXPECT_EQ(cv::countNonZero(descriptors), 0);
    for (const auto& keypoint : keypoints) {
        EXPECT_EQ(keypoint.angle, 0.0f);
    }
}

// A bright spot to the right of the keypoint points the angle at 0 degrees, below it at 90 (rows
// grow downwards), to the left at 180 and above at 270.
TEST(OrbOrientation, PointsTowardsTheIntensityCentroid) {
    open_orb_extractor extractor{orb_params{}};
    const std::vector<std::pair<cv::Point, float>> spots = {
        {{40, 32}, 0.0f}, {{32, 40}, 90.0f}, {{24, 32}, 180.0f}, {{32, 24}, 270.0f}};
    for (const auto& spot : spots) {
        cv::Mat image(64, 64, CV_8U, cv::Scalar(10));
        image.at<unsigned char>(spot.first) = 250;
        std::vector<cv::KeyPoint> keypoints = {cv::KeyPoint(32.0f, 32.0f, 31.0f)};
        extractor.compute_orientations(image, keypoints);
        EXPECT_NEAR(keypoints.front().angle, spot.second, 0.05f) << spot.first;
    }
}

// Keypoints 19 pixels from the border, the closest detection yields, read only pixels of the
// image: the same image inside two buffers with different surroundings gives the same results.
TEST(OrbDescriptor, KeypointsAtTheBorderReadInsideTheImage) {
    open_orb_extractor extractor{orb_params{}};
    cv::Mat content(60, 70, CV_8U);
    cv::RNG(9).fill(content, cv::RNG::UNIFORM, 0, 256);
    cv::Mat dark(120, 130, CV_8U, cv::Scalar(0));
    cv::Mat bright(120, 130, CV_8U, cv::Scalar(255));
    const cv::Rect inside(30, 30, 70, 60);
    content.copyTo(dark(inside));
    content.copyTo(bright(inside));

    std::vector<cv::KeyPoint> keypoints;
    for (float angle = 0.0f; angle < 360.0f; angle += 7.5f) {
        for (const cv::Point2f pt :
             {cv::Point2f(19, 19), cv::Point2f(50, 40), cv::Point2f(19, 40), cv::Point2f(50, 19)}) {
            keypoints.emplace_back(pt, 31.0f, angle);
        }
    }
    std::vector<cv::KeyPoint> in_dark = keypoints;
    std::vector<cv::KeyPoint> in_bright = keypoints;
    extractor.compute_orientations(dark(inside), in_dark);
    extractor.compute_orientations(bright(inside), in_bright);
    cv::Mat dark_descriptors;
    cv::Mat bright_descriptors;
    extractor.compute_descriptors(dark(inside), keypoints, dark_descriptors);
    extractor.compute_descriptors(bright(inside), keypoints, bright_descriptors);
    for (std::size_t k = 0; k < keypoints.size(); ++k) {
        EXPECT_EQ(in_dark.at(k).angle, in_bright.at(k).angle) << k;
    }
    EXPECT_EQ(cv::norm(dark_descriptors, bright_descriptors, cv::NORM_HAMMING), 0.0);
}

}  // namespace
}  // namespace feature
}  // namespace kestrel
