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

// The right singular vector of the smallest singular value of the m x 9 matrix A (m >= 8), read
// row by row into a 3x3 matrix: the least-squares solution of A vec(M) = 0 with |M| = 1. The
// minimal sizes (8 and 16 rows) use fixed-size decompositions.
Eigen::Matrix3d solve_linear_system_9(const Eigen::MatrixXd& A);

}  // namespace solve
}  // namespace kestrel

#endif  // KESTREL_SOLVE_COMMON_H
