/*
 * Checks that to_grayscale turns 8-bit colour images into one channel in place, taking the colour
 * order into account, and refuses other inputs with std::runtime_error. The expected gray comes
 * from OpenCV's own BGR conversion of a single pixel, and each layout of that pixel has to give
 * the same value.
 */
#include "kestrel/util/image_converter.h"

#include <stdexcept>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace kestrel {
namespace util {
namespace {

TEST(ToGrayscale, ConvertsByChannelCountAndColourOrder) {
    // One pixel whose red, green and blue differ, so that RGB and BGR readings differ.
    const cv::Vec3b bgr(10, 100, 250);
    // cv::Scalar fills the channels in storage order: this image holds 10, 100, 250 and the next
    // one 250, 100, 10, which is the same colour read as RGB.
    cv::Mat bgr_image(1, 1, CV_8UC3, cv::Scalar(bgr[0], bgr[1], bgr[2]));
    cv::Mat rgb_image(1, 1, CV_8UC3, cv::Scalar(bgr[2], bgr[1], bgr[0]));
    cv::Mat expected;
    cv::cvtColor(bgr_image, expected, cv::COLOR_BGR2GRAY);
    const unsigned char gray = expected.at<unsigned char>(0, 0);

    struct case_t {
        cv::Mat image;
        camera::color_order order;
    };
    cv::Mat bgra_image, rgba_image;
    cv::cvtColor(bgr_image, bgra_image, cv::COLOR_BGR2BGRA);
    // The BGR2BGRA code appends an alpha channel and leaves the first three in place, so applied
    // to RGB data it gives RGBA.
    cv::cvtColor(rgb_image, rgba_image, cv::COLOR_BGR2BGRA);
    const case_t cases[] = {
        {bgr_image.clone(), camera::color_order::BGR},
        {rgb_image.clone(), camera::color_order::RGB},
        {bgra_image.clone(), camera::color_order::BGR},
        {rgba_image.clone(), camera::color_order::RGB},
        // A colour image under "Gray" is read as BGR(A).
        {bgr_image.clone(), camera::color_order::Gray},
        {bgra_image.clone(), camera::color_order::Gray},
    };
    // Taken by value because the table is const and to_grayscale writes to the image it is given.
    for (auto c : cases) {
        to_grayscale(c.image, c.order);
        EXPECT_EQ(c.image.type(), CV_8UC1);
        EXPECT_EQ(c.image.at<unsigned char>(0, 0), gray);
    }

    cv::Mat single(2, 2, CV_8UC1, cv::Scalar(42));
    // An image that is already gray must keep its buffer, so an unchanged data pointer shows that
    // nothing was reallocated.
    const uchar* data = single.data;
    to_grayscale(single, camera::color_order::RGB);
    EXPECT_EQ(single.data, data);
}

TEST(ToGrayscale, RejectsOtherDepthsAndChannelCounts) {
    cv::Mat deep(2, 2, CV_16UC1, cv::Scalar(1000));
    EXPECT_THROW(to_grayscale(deep, camera::color_order::Gray), std::runtime_error);
    cv::Mat two_channels(2, 2, CV_8UC2, cv::Scalar(1, 2));
    EXPECT_THROW(to_grayscale(two_channels, camera::color_order::BGR), std::runtime_error);
}

}  // namespace
}  // namespace util
}  // namespace kestrel
