#ifndef KESTREL_SOLVE_COMMON_H
#define KESTREL_SOLVE_COMMON_H

#include <vector>

#include <Eigen/Core>
#include <opencv2/core/types.hpp>

namespace kestrel {
namespace solve {

// Centres the keypoint positions on their mean and scales each axis by the inverse mean absolute
// deviation; `transform` maps (x, y, 1) to the normalised point.
void normalize_keypoints(const std::vector<cv::KeyPoint>& keypts,
                         std::vector<cv::Point2f>& normalized_pts, Eigen::Matrix3d& transform);

}  // namespace solve
}  // namespace kestrel

#endif  // KESTREL_SOLVE_COMMON_H
