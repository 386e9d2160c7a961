/*
 * Brings keypoint positions to a common centre and scale, and solves the homogeneous nine-unknown
 * systems built by the essential, fundamental and homography estimators. The two steps share no
 * state: a matrix solved from normalised points must be mapped back through the transforms
 * returned with them.
 */
#include "kestrel/solve/common.h"

#include <cmath>

#include <Eigen/SVD>

namespace kestrel {
namespace solve {

void normalize_keypoints(const std::vector<cv::KeyPoint>& keypts,
                         std::vector<cv::Point2f>& normalized_pts, Eigen::Matrix3d& transform) {
    const auto num_keypts = keypts.size();
    normalized_pts.resize(num_keypts);

    float mean_x = 0.0f;
    float mean_y = 0.0f;
    for (const auto& keypt : keypts) {
        mean_x += keypt.pt.x;
        mean_y += keypt.pt.y;
    }
    mean_x /= static_cast<float>(num_keypts);
    mean_y /= static_cast<float>(num_keypts);

    float mean_l1_dev_x = 0.0f;
    float mean_l1_dev_y = 0.0f;
    for (unsigned int i = 0; i < num_keypts; ++i) {
        normalized_pts[i].x = keypts[i].pt.x - mean_x;
        normalized_pts[i].y = keypts[i].pt.y - mean_y;
        mean_l1_dev_x += std::abs(normalized_pts[i].x);
        mean_l1_dev_y += std::abs(normalized_pts[i].y);
    }
    mean_l1_dev_x /= static_cast<float>(num_keypts);
    mean_l1_dev_y /= static_cast<float>(num_keypts);
    // Each deviation is a divisor, so the points must differ in x and in y.
    const float mean_l1_dev_x_inv = 1.0f / mean_l1_dev_x;
    const float mean_l1_dev_y_inv = 1.0f / mean_l1_dev_y;

    for (auto& pt : normalized_pts) {
        pt.x *= mean_l1_dev_x_inv;
        pt.y *= mean_l1_dev_y_inv;
    }

    // Repeats the shift and scale above as one matrix. For x values 10 and 20 the mean is 15 and
    // the deviation 5, so the first row is (0.2, 0, -3), which sends 10 to -1.
    transform << mean_l1_dev_x_inv, 0.0, -mean_x * mean_l1_dev_x_inv, 0.0, mean_l1_dev_y_inv,
        -mean_y * mean_l1_dev_y_inv, 0.0, 0.0, 1.0;
}

namespace {

template <typename Matrix>
Eigen::Matrix3d smallest_right_singular_vector(const Matrix& A) {
    // Full V: the wanted vector is the last column even when A has fewer rows than columns.
    const Eigen::JacobiSVD<Matrix> svd(A, Eigen::ComputeFullV);
    // Eigen sorts singular values in decreasing order, so column 8 belongs to the smallest.
    const Eigen::Matrix<double, 9, 1> v = svd.matrixV().col(8);
    // The unknowns are numbered row by row; a default column-major map would give the transpose.
    return Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(v.data());
}

}  // namespace

Eigen::Matrix3d solve_linear_system_9(const Eigen::MatrixXd& A) {
    if (A.rows() == 8) {
        return smallest_right_singular_vector(Eigen::Matrix<double, 8, 9>(A));
    }
    if (A.rows() == 16) {
        return smallest_right_singular_vector(Eigen::Matrix<double, 16, 9>(A));
    }
    return smallest_right_singular_vector(A);
}

}  // namespace solve
}  // namespace kestrel
