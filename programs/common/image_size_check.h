#ifndef KESTREL_PROGRAMS_COMMON_IMAGE_SIZE_CHECK_H
#define KESTREL_PROGRAMS_COMMON_IMAGE_SIZE_CHECK_H

#include <string>

#include <opencv2/core/mat.hpp>

namespace kestrel {
namespace driver {

// "W x H", as the size checks report sizes.
std::string describe_size(const cv::Size& size);

// Throws `input_error` "<mask_name> is W x H pixels but the frame is W x H" when a mask that
// is not empty differs in size from the frame it goes with.
void check_mask_size(const cv::Mat& mask, const std::string& mask_name, const cv::Size& frame_size);

// Throws `input_error` "<frame_name> is W x H pixels but Camera.cols x Camera.rows is
// W x H" when a frame differs in size from the configured camera's image.
void check_frame_size(const cv::Size& frame_size, const std::string& frame_name,
                      const cv::Size& camera_size);

}  // namespace driver
}  // namespace kestrel

#endif  // KESTREL_PROGRAMS_COMMON_IMAGE_SIZE_CHECK_H
