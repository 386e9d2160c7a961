/*
 * Compares image sizes and throws an input_error that states both, width first, as in "640 x 480".
 */
#include "programs/common/image_size_check.h"

#include "programs/common/input_error.h"

namespace kestrel {
namespace driver {

std::string describe_size(const cv::Size& size) {
    return std::to_string(size.width) + " x " + std::to_string(size.height);
}

void check_mask_size(const cv::Mat& mask, const std::string& mask_name,
                     const cv::Size& frame_size) {
    // An empty mask stands for no mask and passes with any frame. Width and height must each
    // match, so a 480 x 640 mask is refused for a 640 x 480 frame.
    if (!mask.empty() && mask.size() != frame_size) {
        throw input_error(mask_name + " is " + describe_size(mask.size()) +
                          " pixels but the frame is " + describe_size(frame_size));
    }
}

void check_frame_size(const cv::Size& frame_size, const std::string& frame_name,
                      const cv::Size& camera_size) {
    if (frame_size != camera_size) {
        throw input_error(frame_name + " is " + describe_size(frame_size) +
                          " pixels but Camera.cols x Camera.rows is " + describe_size(camera_size));
    }
}

}  // namespace driver
}  // namespace kestrel
