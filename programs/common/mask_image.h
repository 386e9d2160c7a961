#ifndef KESTREL_PROGRAMS_COMMON_MASK_IMAGE_H
#define KESTREL_PROGRAMS_COMMON_MASK_IMAGE_H

#include <string>

#include <opencv2/core/mat.hpp>

namespace kestrel {
namespace driver {

// The mask image file at `path` as 8-bit grayscale (zero where no feature may lie). Throws
// `input_error` "mask file <path> does not exist" or "mask file <path> is not an image",
// so that a run never goes on without the mask it was given.
cv::Mat read_mask_image(const std::string& path);

}  // namespace driver
}  // namespace kestrel

#endif  // KESTREL_PROGRAMS_COMMON_MASK_IMAGE_H
