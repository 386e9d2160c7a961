#ifndef KESTREL_TESTS_SUPPORT_FRAME_BUILDER_H
#define KESTREL_TESTS_SUPPORT_FRAME_BUILDER_H

#include <vector>

#include <Eigen/Core>
#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "kestrel/camera/base.h"
#include "kestrel/data/frame.h"

namespace kestrel {
namespace testing {

// A frame built without an extractor or vocabulary: the given keypoints and descriptor rows (zero
// rows when `descriptors` is empty), empty landmark slots, a pyramid of 8 levels of scale 1.2 and
// the pose T_cw (the identity unless given). It takes its id from `data::frame::next_id`.
data::frame build_frame(camera::base* camera, const std::vector<cv::KeyPoint>& keypts,
                        const cv::Mat& descriptors = cv::Mat(),
                        const Eigen::Matrix4d& pose_cw = Eigen::Matrix4d::Identity());

}  // namespace testing
}  // namespace kestrel

#endif  // KESTREL_TESTS_SUPPORT_FRAME_BUILDER_H
