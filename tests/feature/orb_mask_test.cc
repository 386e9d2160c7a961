#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "kestrel/feature/orb_extractor.h"
#include "tests/feature/open_orb_extractor.h"
#include "tests/support/natural_image.h"

namespace kestrel {
namespace feature {
namespace {

std::vector<cv::KeyPoint> keypoints_of(orb_extractor& extractor, const cv::Mat& image,
                                       const cv::Mat& mask, cv::Mat* descriptors = nullptr) {
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat local;
    extractor.extract(image, mask, keypoints, descriptors ? *descriptors : local);
    return keypoints;
}

void expect_same_keypoints(const std::vector<cv::KeyPoint>& a, const std::vector<cv::KeyPoint>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k) {
        EXPECT_EQ(a.at(k).pt, b.at(k).pt) << k;
        EXPECT_EQ(a.at(k).octave, b.at(k).octave) << k;
        EXPECT_EQ(a.at(k).angle, b.at(k).angle) << k;
    }
}

orb_params with_rectangles(const std::vector<std::vector<float>>& rectangles) {
    orb_params params;
    params.mask_rectangles = rectangles;
    return params;
}

// Cell (0, 0) of level 0 spans [19, 89) in x and y; FAST finds its corners at least 3 pixels
// inside, and the next cells start at 83, so corners with x and y below 86 come from it alone.
TEST(OrbMask, AZeroAtOneCornerOfACellSkipsTheCell) {
    const cv::Mat image = testing::render_natural_image(640, 480, 21);
    open_orb_extractor extractor{orb_params{}};
    extractor.build_image_pyramid(image);
    const auto in_first_cell = [](const std::vector<cv::KeyPoint>& keypoints) {
        int count = 0;
        for (const auto& keypoint : keypoints) {
            count += keypoint.pt.x < 86.0f && keypoint.pt.y < 86.0f;
        }
        return count;
    };
    const cv::Mat open_mask(480, 640, CV_8U, cv::Scalar(255));
    ASSERT_GT(in_first_cell(extractor.detect_keypoints(0, open_mask)), 0);

    for (const cv::Point corner :
         {cv::Point(19, 19), cv::Point(89, 19), cv::Point(19, 89), cv::Point(89, 89)}) {
        cv::Mat mask = open_mask.clone();
        mask.at<unsigned char>(corner) = 0;
        EXPECT_EQ(in_first_cell(extractor.detect_keypoints(0, mask)), 0) << corner;
    }
    // The last cell, row 6 and column 9, spans [595, 621) x [403, 461): corners with x >= 598
    // and y >= 406 come from it alone.
    const auto in_last_cell = [](const std::vector<cv::KeyPoint>& keypoints) {
        int count = 0;
        for (const auto& keypoint : keypoints) {
            count += keypoint.pt.x >= 598.0f && keypoint.pt.y >= 406.0f;
        }
        return count;
    };
    ASSERT_GT(in_last_cell(extractor.detect_keypoints(0, open_mask)), 0);
    cv::Mat last_corner = open_mask.clone();
    last_corner.at<unsigned char>(461, 621) = 0;
    EXPECT_EQ(in_last_cell(extractor.detect_keypoints(0, last_corner)), 0);

    // A zero inside the cell but off its corners only removes a keypoint found right there.
    cv::Mat inner = open_mask.clone();
    inner.at<unsigned char>(50, 50) = 0;
    EXPECT_GT(in_first_cell(extractor.detect_keypoints(0, inner)), 0);
}

TEST(OrbMask, RectanglesActAsTheEquivalentHandMadeMask) {
    const cv::Mat image = testing::render_natural_image(640, 480, 22);
    // Corners at whole pixels: x 160 ... 320, y 48 ... 288, and the right strip x >= 480.
    orb_extractor with_rects{
        with_rectangles({{0.25f, 0.5f, 0.1f, 0.6f}, {0.75f, 1.0f, 0.0f, 1.0f}})};
    const auto from_rectangles = keypoints_of(with_rects, image, cv::Mat());

    cv::Mat hand_made(480, 640, CV_8U, cv::Scalar(255));
    hand_made(cv::Rect(cv::Point(160, 48), cv::Point(321, 289))).setTo(0);
    hand_made(cv::Rect(cv::Point(480, 0), cv::Point(640, 480))).setTo(0);
    orb_extractor plain{orb_params{}};
    const auto from_mask = keypoints_of(plain, image, hand_made);
    expect_same_keypoints(from_rectangles, from_mask);

    ASSERT_FALSE(from_rectangles.empty());
    for (const auto& keypoint : from_rectangles) {
        EXPECT_LT(keypoint.pt.x, 480.0f);
        EXPECT_FALSE(keypoint.pt.x >= 160.0f && keypoint.pt.x <= 321.0f && keypoint.pt.y >= 48.0f &&
                     keypoint.pt.y <= 289.0f)
            << keypoint.pt;
    }
}

TEST(OrbMask, AnArgumentMaskOverridesTheRectangles) {
    const cv::Mat image = testing::render_natural_image(640, 480, 23);
    orb_extractor covered{with_rectangles({{0.0f, 1.0f, 0.0f, 1.0f}})};
    EXPECT_TRUE(keypoints_of(covered, image, cv::Mat()).empty());

    cv::Mat left_half(480, 640, CV_8U, cv::Scalar(0));
    left_half.colRange(0, 320).setTo(255);
    orb_extractor plain{orb_params{}};
    expect_same_keypoints(keypoints_of(covered, image, left_half),
                          keypoints_of(plain, image, left_half));
    // The rectangles apply again once no mask is given.
    EXPECT_TRUE(keypoints_of(covered, image, cv::Mat()).empty());
}

// A mask smaller than the image counts as masked outside: the same as a full-size mask that is
// zero there.
TEST(OrbMask, OutsideASmallerMaskIsMasked) {
    const cv::Mat image = testing::render_natural_image(640, 480, 24);
    const cv::Mat small(240, 320, CV_8U, cv::Scalar(255));
    cv::Mat full(480, 640, CV_8U, cv::Scalar(0));
    small.copyTo(full(cv::Rect(0, 0, 320, 240)));

    orb_extractor extractor{orb_params{}};
    const auto from_small = keypoints_of(extractor, image, small);
    expect_same_keypoints(from_small, keypoints_of(extractor, image, full));
    ASSERT_FALSE(from_small.empty());
    for (const auto& keypoint : from_small) {
        EXPECT_LT(keypoint.pt.x, 321.0f);
        EXPECT_LT(keypoint.pt.y, 241.0f);
    }
}

// The rectangle mask follows the image size; an image larger than the first one is masked as a
// fresh extractor would mask it.
TEST(OrbMask, TheRectangleMaskFollowsTheImageSize) {
    const orb_params params = with_rectangles({{0.5f, 1.0f, 0.0f, 1.0f}});
    const cv::Mat small = testing::render_natural_image(320, 240, 25);
    const cv::Mat large = testing::render_natural_image(800, 600, 26);

    open_orb_extractor reused{params};
    keypoints_of(reused, small, cv::Mat());
    EXPECT_EQ(reused.rect_mask_.size(), small.size());
    const auto after_resize = keypoints_of(reused, large, cv::Mat());
    EXPECT_EQ(reused.rect_mask_.size(), large.size());

    orb_extractor fresh{params};
    expect_same_keypoints(after_resize, keypoints_of(fresh, large, cv::Mat()));
    ASSERT_FALSE(after_resize.empty());
    for (const auto& keypoint : after_resize) {
        EXPECT_LT(keypoint.pt.x, 401.0f);
    }

    // A new keypoint budget keeps the mask.
    reused.set_max_num_keypoints(1000);
    EXPECT_EQ(reused.rect_mask_.size(), large.size());
    EXPECT_EQ(cv::countNonZero(reused.rect_mask_.colRange(0, 399)), 399 * 600);
}

}  // namespace
}  // namespace feature
}  // namespace kestrel
