/*
 * Loads a mask as a single grayscale channel and reports a missing file and an undecodable one
 * with different messages.
 */
#include "programs/common/mask_image.h"

#include <filesystem>
#include <system_error>

#include <opencv2/imgcodecs.hpp>

#include "programs/common/input_error.h"

namespace kestrel {
namespace driver {

cv::Mat read_mask_image(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        throw input_error("mask file " + path + " does not exist");
    }
    cv::Mat mask = cv::imread(path, cv::IMREAD_GRAYSCALE);
    // cv::imread signals a file it cannot decode by an empty matrix.
    if (mask.empty()) {
        throw input_error("mask file " + path + " is not an image");
    }
    return mask;
}

}  // namespace driver
}  // namespace kestrel
