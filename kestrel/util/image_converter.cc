/*
 * Reduces an image to one 8-bit channel, choosing the OpenCV conversion by channel count and
 * colour order. An empty image passes through untouched, before any check.
 */
#include "kestrel/util/image_converter.h"

#include <stdexcept>
#include <string>

#include <opencv2/imgproc.hpp>

namespace kestrel {
namespace util {

void to_grayscale(cv::Mat& image, const camera::color_order color_order) {
    if (image.empty()) {
        return;
    }
    // Checked before the channel count, so a 16-bit image is rejected even when it is already
    // single-channel.
    if (image.depth() != CV_8U) {
        throw std::runtime_error("input images must have 8-bit channels, got an image of depth " +
                                 std::to_string(image.depth()) + " (OpenCV depth code)");
    }
    const bool is_rgb = color_order == camera::color_order::RGB;
    switch (image.channels()) {
        case 1:
            return;
        case 3:
            // The result gets a new buffer, so other cv::Mat headers sharing the old pixels keep
            // their colours.
            cv::cvtColor(image, image, is_rgb ? cv::COLOR_RGB2GRAY : cv::COLOR_BGR2GRAY);
            return;
        case 4:
            cv::cvtColor(image, image, is_rgb ? cv::COLOR_RGBA2GRAY : cv::COLOR_BGRA2GRAY);
            return;
        default:
            throw std::runtime_error("input images must have 1, 3 or 4 channels, got " +
                                     std::to_string(image.channels()));
    }
}

}  // namespace util
}  // namespace kestrel
