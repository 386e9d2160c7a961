#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include "kestrel/feature/orb_extractor.h"
#include "kestrel/feature/orb_point_pairs.h"
#include "tests/feature/open_orb_extractor.h"
#include "tests/support/natural_image.h"

namespace kestrel {
namespace feature {
namespace {

// Keypoints at random positions (far enough from the border for OpenCV to keep them all) and
// angles on every level, in level coordinates.
std::vector<std::vector<cv::KeyPoint>> random_level_keypoints(const open_orb_extractor& extractor,
                                                              const int per_level,
                                                              std::mt19937& engine) {
    std::vector<std::vector<cv::KeyPoint>> keypoints;
    for (std::size_t level = 0; level < extractor.image_pyramid_.size(); ++level) {
        const cv::Mat& image = extractor.image_pyramid_.at(level);
        std::uniform_int_distribution<int> col(32, image.cols - 33);
        std::uniform_int_distribution<int> row(32, image.rows - 33);
        std::uniform_real_distribution<float> angle(0.0f, 360.0f);
        keypoints.emplace_back();
        for (int k = 0; k < per_level; ++k) {
            keypoints.back().emplace_back(static_cast<float>(col(engine)),
                                          static_cast<float>(row(engine)), 31.0f, angle(engine),
                                          0.0f, static_cast<int>(level));
        }
    }
    return keypoints;
}

// OpenCV's ORB descriptors of the same keypoints, given to it in level-0 coordinates.
cv::Mat describe_with_opencv(const cv::Mat& image,
                             const std::vector<std::vector<cv::KeyPoint>>& level_keypoints,
                             const std::vector<float>& scale_factors) {
    std::vector<cv::KeyPoint> keypoints;
    for (std::size_t level = 0; level < level_keypoints.size(); ++level) {
        for (auto keypoint : level_keypoints.at(level)) {
            keypoint.pt *= scale_factors.at(level);
            keypoints.push_back(keypoint);
        }
    }
    const std::size_t count = keypoints.size();
    const cv::Ptr<cv::ORB> orb =
        cv::ORB::create(2000, 1.2f, static_cast<int>(level_keypoints.size()), 19, 0, 2,
                        cv::ORB::HARRIS_SCORE, 31, 20);
    cv::Mat descriptors;
    orb->compute(image, keypoints, descriptors);
    EXPECT_EQ(keypoints.size(), count);
    return descriptors;
}

cv::Mat blur(const cv::Mat& level_image) {
    cv::Mat blurred = level_image.clone();
    cv::GaussianBlur(blurred, blurred, cv::Size(7, 7), 2.0, 2.0, cv::BORDER_REFLECT_101);
    return blurred;
}

// OpenCV's ORB blurs each level in place inside a border-padded copy. Its Gaussian filter takes
// another path for such a sub-image, which rounds some pixels one grey level away from the blur
// of the plain image.
cv::Mat blur_like_opencv_orb(const cv::Mat& level_image) {
    constexpr int pad = 32;
    cv::Mat padded;
    cv::copyMakeBorder(level_image, padded, pad, pad, pad, pad,
                       cv::BORDER_REFLECT_101 + cv::BORDER_ISOLATED);
    cv::Mat inner = padded(cv::Rect(pad, pad, level_image.cols, level_image.rows));
    cv::GaussianBlur(inner, inner, cv::Size(7, 7), 2.0, 2.0, cv::BORDER_REFLECT_101);
    return inner;
}

// Whether pair p samples other pixels when the pattern is turned with the library cosine and
// sine instead of the polynomial cosine: a rounding tie of the steering.
bool steering_differs(const float angle_degrees, const int p) {
    const auto angle = static_cast<float>(angle_degrees * CV_PI / 180.0);
    const float fast_c = fast_cos(angle);
    const float fast_s = fast_cos(1.5707964f - angle);
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    for (int point = 0; point < 2; ++point) {
        const float x = orb_point_pairs[4 * p + 2 * point];
        const float y = orb_point_pairs[4 * p + 2 * point + 1];
        if (cvRound(x * fast_s + y * fast_c) != cvRound(x * s + y * c) ||
            cvRound(x * fast_c - y * fast_s) != cvRound(x * c - y * s)) {
            return true;
        }
    }
    return false;
}

// On the pyramid as OpenCV blurs it, every bit agrees with cv::ORB::compute except those whose
// pair moves to another pixel between the polynomial and the library cosine.
TEST(OrbDescriptors, MatchOpenCvOrbBitForBitUpToSteeringTies) {
    const orb_params params;
    open_orb_extractor extractor(params);
    std::mt19937 engine(42);
    int bits_at_ties = 0;
    int pairs_at_ties = 0;
    int descriptors_compared = 0;
    for (const std::uint64_t seed : {1u, 2u, 3u}) {
        const cv::Mat image = testing::render_natural_image(640, 480, seed);
        extractor.build_image_pyramid(image);
        const auto level_keypoints = random_level_keypoints(extractor, 50, engine);
        const cv::Mat theirs =
            describe_with_opencv(image, level_keypoints, extractor.get_scale_factors());

        int row = 0;
        for (std::size_t level = 0; level < level_keypoints.size(); ++level) {
            const auto& keypoints = level_keypoints.at(level);
            cv::Mat ours;
            extractor.compute_descriptors(blur_like_opencv_orb(extractor.image_pyramid_.at(level)),
                                          keypoints, ours);
            for (std::size_t k = 0; k < keypoints.size(); ++k, ++row) {
                ++descriptors_compared;
                for (int p = 0; p < 256; ++p) {
                    const bool tie = steering_differs(keypoints.at(k).angle, p);
                    pairs_at_ties += tie;
                    const int ours_bit =
                        (ours.at<uchar>(static_cast<int>(k), p / 8) >> (p % 8)) & 1;
                    const int their_bit = (theirs.at<uchar>(row, p / 8) >> (p % 8)) & 1;
                    if (ours_bit != their_bit) {
                        EXPECT_TRUE(tie) << "level " << level << " keypoint " << k << " pair " << p;
                        ++bits_at_ties;
                    }
                }
            }
        }
    }
    std::printf("steering ties: %.3f pairs and %.3f differing bits per descriptor\n",
                static_cast<double>(pairs_at_ties) / descriptors_compared,
                static_cast<double>(bits_at_ties) / descriptors_compared);
}

// The descriptors as extraction computes them (the level blurred as a plain image) against
// cv::ORB::compute: the measured agreement.
TEST(OrbDescriptors, AgreeWithOpenCvOrbOnNaturalImages) {
    const orb_params params;
    open_orb_extractor extractor(params);
    std::mt19937 engine(7);
    long differing_bits = 0;
    long identical = 0;
    long compared = 0;
    for (const std::uint64_t seed : {4u, 5u, 6u}) {
        const cv::Mat image = testing::render_natural_image(640, 480, seed);
        extractor.build_image_pyramid(image);
        const auto level_keypoints = random_level_keypoints(extractor, 100, engine);
        const cv::Mat theirs =
            describe_with_opencv(image, level_keypoints, extractor.get_scale_factors());
        cv::Mat ours;
        for (std::size_t level = 0; level < level_keypoints.size(); ++level) {
            cv::Mat level_descriptors;
            extractor.compute_descriptors(blur(extractor.image_pyramid_.at(level)),
                                          level_keypoints.at(level), level_descriptors);
            ours.push_back(level_descriptors);
        }
        ASSERT_EQ(ours.rows, theirs.rows);
        for (int k = 0; k < ours.rows; ++k) {
            const auto distance =
                static_cast<long>(cv::norm(ours.row(k), theirs.row(k), cv::NORM_HAMMING));
            differing_bits += distance;
            identical += distance == 0;
            ++compared;
        }
    }
    const double per_descriptor = static_cast<double>(differing_bits) / compared;
    std::printf("identical descriptors: %ld of %ld; differing bits per descriptor: %.3f of 256\n",
                identical, compared, per_descriptor);
    EXPECT_LT(per_descriptor, 0.5);
    EXPECT_GT(identical, compared * 3 / 4);
}

// Level-0 keypoints found and oriented by OpenCV's ORB get the same angle here: both take the
// intensity centroid of the same radius-15 patch.
TEST(OrbOrientations, AgreeWithOpenCvOrbOnLevelZero) {
    const orb_params params;
    open_orb_extractor extractor(params);
    const cv::Mat image = testing::render_natural_image(640, 480, 5);
    const cv::Ptr<cv::ORB> reference = cv::ORB::create(1000, 1.2f, 1);
    std::vector<cv::KeyPoint> detected;
    reference->detect(image, detected);
    ASSERT_GT(detected.size(), 500u);

    std::vector<cv::KeyPoint> oriented = detected;
    extractor.compute_orientations(image, oriented);
    for (std::size_t k = 0; k < detected.size(); ++k) {
        EXPECT_FLOAT_EQ(oriented.at(k).angle, detected.at(k).angle) << "keypoint " << k;
    }
}

}  // namespace
}  // namespace feature
}  // namespace kestrel
