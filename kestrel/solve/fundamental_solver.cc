#include "kestrel/solve/fundamental_solver.h"

#include <Eigen/LU>
#include <Eigen/SVD>

#include "kestrel/solve/common.h"
#include "kestrel/solve/essential_solver.h"

namespace kestrel {
namespace solve {

namespace {

// Chi-square quantile of 95 % for 1 degree of freedom (the test), and for 2 degrees of freedom
// (the score term, so that the scores compare with those of the homography).
constexpr float chi_sq_thr = 3.841f;
constexpr float score_thr = 5.991f;

// Squared distance of `pt` from the line `line` = (a, b, c), the numerator narrowed to float.
float line_distance_sq(const Eigen::Vector3d& line, const cv::Point2f& pt) {
    const auto numerator = static_cast<float>(line(0) * pt.x + line(1) * pt.y + line(2));
    const float numerator_sq = numerator * numerator;
    return static_cast<float>(numerator_sq / (line(0) * line(0) + line(1) * line(1)));
}

}  // namespace

fundamental_solver::fundamental_solver(const std::vector<cv::KeyPoint>& undist_keypts_1,
                                       const std::vector<cv::KeyPoint>& undist_keypts_2,
                                       const std::vector<std::pair<int, int>>& matches_12,
                                       const float sigma)
    : keypoint_pair_solver(undist_keypts_1, undist_keypts_2, matches_12, sigma) {}

void fundamental_solver::run_ransac(const unsigned int num_iter, const bool recompute) {
    std::mt19937 engine = util::make_random_engine();
    run_ransac(num_iter, recompute, engine);
}

void fundamental_solver::run_ransac(const unsigned int num_iter, const bool recompute,
                                    std::mt19937& engine) {
    // F_21 = T_2^T M T_1 for the matrix M of the normalised points.
    const auto make_map_back = [](const Eigen::Matrix3d& T_1, const Eigen::Matrix3d& T_2) {
        const Eigen::Matrix3d T_2_t = T_2.transpose();
        return
            [T_1, T_2_t](const Eigen::Matrix3d& M) -> Eigen::Matrix3d { return T_2_t * M * T_1; };
    };
    const auto score = [this](const Eigen::Matrix3d& F_21, std::vector<bool>& is_inlier_match) {
        return score_fundamental(F_21, is_inlier_match);
    };
    run_normalized_ransac(num_iter, recompute, compute_fundamental_8pt, make_map_back, score,
                          engine);
}

Eigen::Matrix3d fundamental_solver::compute_fundamental_8pt(const std::vector<cv::Point2f>& pts_1,
                                                            const std::vector<cv::Point2f>& pts_2) {
    const auto num_points = pts_1.size();

    // One row of A f = 0 per pair: x2^T F x1 = 0 in the entries of F, row by row.
    Eigen::MatrixXd A(num_points, 9);
    for (unsigned int i = 0; i < num_points; ++i) {
        const double x1 = pts_1[i].x;
        const double y1 = pts_1[i].y;
        const double x2 = pts_2[i].x;
        const double y2 = pts_2[i].y;
        A.row(i) << x2 * x1, x2 * y1, x2, y2 * x1, y2 * y1, y2, x1, y1, 1.0;
    }

    const Eigen::Matrix3d init_F_21 = solve_linear_system_9(A);

    // Rank 2: the smallest singular value is set to zero, the other two are kept as they are.
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(init_F_21,
                                                Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Vector3d singular_values = svd.singularValues();
    singular_values(2) = 0.0;
    return svd.matrixU() * singular_values.asDiagonal() * svd.matrixV().transpose();
}

float fundamental_solver::score_fundamental(const Eigen::Matrix3d& F_21,
                                            std::vector<bool>& is_inlier_match) const {
    const Eigen::Matrix3d F_12 = F_21.transpose();
    const float inv_sigma_sq = static_cast<float>(1.0 / static_cast<double>(sigma_ * sigma_));
    // Epipolar line of x1 in view 2 first; the line of x2 in view 1 only when that passes.
    const auto chi_sq_in_2 = [&](const unsigned int i) {
        const cv::Point2f& pt_1 = undist_keypts_1_.at(matches_12_[i].first).pt;
        const cv::Point2f& pt_2 = undist_keypts_2_.at(matches_12_[i].second).pt;
        const Eigen::Vector3d line_2 = F_21 * Eigen::Vector3d(pt_1.x, pt_1.y, 1.0);
        return line_distance_sq(line_2, pt_2) * inv_sigma_sq;
    };
    const auto chi_sq_in_1 = [&](const unsigned int i) {
        const cv::Point2f& pt_1 = undist_keypts_1_.at(matches_12_[i].first).pt;
        const cv::Point2f& pt_2 = undist_keypts_2_.at(matches_12_[i].second).pt;
        const Eigen::Vector3d line_1 = F_12 * Eigen::Vector3d(pt_2.x, pt_2.y, 1.0);
        return line_distance_sq(line_1, pt_1) * inv_sigma_sq;
    };
    return score_two_way(matches_12_.size(), chi_sq_thr, score_thr, chi_sq_in_2, chi_sq_in_1,
                         is_inlier_match);
}

bool fundamental_solver::decompose_fundamental(const Eigen::Matrix3d& F_21,
                                               const Eigen::Matrix3d& cam_matrix_1,
                                               const Eigen::Matrix3d& cam_matrix_2,
                                               std::vector<Eigen::Matrix3d>& init_rots,
                                               std::vector<Eigen::Vector3d>& init_transes) {
    const Eigen::Matrix3d E_21 = cam_matrix_2.transpose() * F_21 * cam_matrix_1;
    essential_solver::decompose_essential(E_21, init_rots, init_transes);
    return true;
}

}  // namespace solve
}  // namespace kestrel
