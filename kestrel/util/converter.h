#ifndef KESTREL_UTIL_CONVERTER_H
#define KESTREL_UTIL_CONVERTER_H

#include <vector>

#include <Eigen/Core>
#include <opencv2/core/mat.hpp>

#include "kestrel/util/se3quat.h"
#include "kestrel/util/sim3.h"

namespace kestrel {
namespace util {

// One header per row of the descriptor matrix, sharing its data (no copy); empty for an empty
// matrix.
std::vector<cv::Mat> to_descriptor_rows(const cv::Mat& descriptors);

// [R t; 0 0 0 1].
Eigen::Matrix4d to_pose_matrix(const Eigen::Matrix3d& rot, const Eigen::Vector3d& trans);

// [s R t; 0 0 0 1].
Eigen::Matrix4d sim3_to_matrix(const sim3& sim);

// The pose's homogeneous matrix.
Eigen::Matrix4d se3_to_matrix(const se3quat& pose);

// The rigid motion of the upper-left 3 x 3 block and the upper three entries of the last column;
// the last row is ignored.
se3quat matrix_to_se3(const Eigen::Matrix4d& pose);

}  // namespace util
}  // namespace kestrel

#endif  // KESTREL_UTIL_CONVERTER_H
