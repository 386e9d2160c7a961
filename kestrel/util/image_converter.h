#ifndef KESTREL_UTIL_IMAGE_CONVERTER_H
#define KESTREL_UTIL_IMAGE_CONVERTER_H

#include <opencv2/core/mat.hpp>

#include "kestrel/camera/base.h"

namespace kestrel {
namespace util {

// Converts an input image in place to the 8-bit single-channel image that feature extraction
// needs, by the camera's colour order: 3 and 4 channels as RGB(A) or BGR(A) (as BGR(A) when the
// order says "Gray"). Throws std::runtime_error for an image that is not 8-bit or has a channel
// count other than 1, 3 and 4.
void to_grayscale(cv::Mat& image, camera::color_order color_order);

}  // namespace util
}  // namespace kestrel

#endif  // KESTREL_UTIL_IMAGE_CONVERTER_H
