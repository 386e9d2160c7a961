/*
 * Estimates a plane-induced mapping between two views and splits it into candidate camera motions.
 * A RANSAC run hands three pieces to the shared normalised loop: the linear solver for a sample,
 * the conversion of its matrix back to pixel coordinates, and the scoring of that pixel matrix
 * against the matches. Decomposition is a separate static step that needs no earlier run, only a
 * pixel homography and both camera matrices.
 */
#include "kestrel/solve/homography_solver.h"

#include <array>
#include <cmath>

#include <Eigen/LU>
#include <Eigen/SVD>

#include "kestrel/solve/common.h"

namespace kestrel {
namespace solve {

namespace {

// Chi-square quantile of 95 % for 2 degrees of freedom.
constexpr float chi_sq_thr = 5.991f;

// Squared distance of `pt` from the image of `src` under `H`, homogeneous terms included.
double transfer_error_sq(const Eigen::Matrix3d& H, const cv::Point2f& src, const cv::Point2f& pt) {
    const Eigen::Vector3d q = H * Eigen::Vector3d(src.x, src.y, 1.0);
    // Dividing by q(2) makes the error independent of the scale and sign of H. For q = (4, 6, 2)
    // the image is (2, 3), so pt = (3, 3) gives a squared error of 1.
    const double dx = pt.x - q(0) / q(2);
    const double dy = pt.y - q(1) / q(2);
    const double dz = 1.0 - q(2) / q(2);
    return dx * dx + dy * dy + dz * dz;
}

}  // namespace

homography_solver::homography_solver(const std::vector<cv::KeyPoint>& undist_keypts_1,
                                     const std::vector<cv::KeyPoint>& undist_keypts_2,
                                     const std::vector<std::pair<int, int>>& matches_12,
                                     const float sigma)
    : keypoint_pair_solver(undist_keypts_1, undist_keypts_2, matches_12, sigma) {}

void homography_solver::run_ransac(const unsigned int num_iter, const bool recompute) {
    std::mt19937 engine = util::make_random_engine();
    run_ransac(num_iter, recompute, engine);
}

void homography_solver::run_ransac(const unsigned int num_iter, const bool recompute,
                                   std::mt19937& engine) {
    // H_21 = T_2^-1 M T_1 for the matrix M of the normalised points.
    const auto make_map_back = [](const Eigen::Matrix3d& T_1, const Eigen::Matrix3d& T_2) {
        // Normalised points satisfy T_2 x2 ~ M T_1 x1, hence the inverse on the left, where the
        // fundamental matrix takes a transpose. It is computed once here and captured by value, so
        // the returned function does not depend on this scope.
        const Eigen::Matrix3d T_2_inv = T_2.inverse();
        // The explicit return type forces evaluation; otherwise the lambda would return an Eigen
        // expression still referring to its operands.
        return [T_1, T_2_inv](const Eigen::Matrix3d& M) -> Eigen::Matrix3d {
            return T_2_inv * M * T_1;
        };
    };
    const auto score = [this](const Eigen::Matrix3d& H_21, std::vector<bool>& is_inlier_match) {
        return score_homography(H_21, is_inlier_match);
    };
    run_normalized_ransac(num_iter, recompute, compute_homography_dlt, make_map_back, score,
                          engine);
}

Eigen::Matrix3d homography_solver::compute_homography_dlt(const std::vector<cv::Point2f>& pts_1,
                                                          const std::vector<cv::Point2f>& pts_2) {
    const auto num_points = pts_1.size();

    // Two rows of A h = 0 per pair: the cross product of x2 and H x1 vanishes.
    Eigen::MatrixXd A(2 * num_points, 9);
    for (unsigned int i = 0; i < num_points; ++i) {
        const double x1 = pts_1[i].x;
        const double y1 = pts_1[i].y;
        const double x2 = pts_2[i].x;
        const double y2 = pts_2[i].y;
        // The third component of the cross product depends on these two, so it is left out. The
        // pair (1, 2) and (3, 4) gives (0, 0, 0, -1, -2, -1, 4, 8, 4) and (1, 2, 1, 0, 0, 0, -3,
        // -6, -3).
        A.row(2 * i) << 0.0, 0.0, 0.0, -x1, -y1, -1.0, y2 * x1, y2 * y1, y2;
        A.row(2 * i + 1) << x1, y1, 1.0, 0.0, 0.0, 0.0, -x2 * x1, -x2 * y1, -x2;
    }

    // No rank is enforced here, because scoring and decomposition both need an invertible matrix.
    return solve_linear_system_9(A);
}

float homography_solver::score_homography(const Eigen::Matrix3d& H_21,
                                          std::vector<bool>& is_inlier_match) const {
    const Eigen::Matrix3d H_12 = H_21.inverse();
    // Turns squared pixels into chi-square units: with sigma 2, a squared error of 12 becomes 3
    // and lies under the threshold.
    const float inv_sigma_sq = static_cast<float>(1.0 / static_cast<double>(sigma_ * sigma_));
    // Transfer 1 -> 2 first; the reverse transfer is tested only when the first passes.
    const auto chi_sq_in_2 = [&](const unsigned int i) {
        const cv::Point2f& pt_1 = undist_keypts_1_.at(matches_12_[i].first).pt;
        const cv::Point2f& pt_2 = undist_keypts_2_.at(matches_12_[i].second).pt;
        return static_cast<float>(transfer_error_sq(H_21, pt_1, pt_2)) * inv_sigma_sq;
    };
    const auto chi_sq_in_1 = [&](const unsigned int i) {
        const cv::Point2f& pt_1 = undist_keypts_1_.at(matches_12_[i].first).pt;
        const cv::Point2f& pt_2 = undist_keypts_2_.at(matches_12_[i].second).pt;
        return static_cast<float>(transfer_error_sq(H_12, pt_2, pt_1)) * inv_sigma_sq;
    };
    // Both directions compare two coordinates, so one threshold serves as test limit and as score
    // term.
    return score_two_way(matches_12_.size(), chi_sq_thr, chi_sq_thr, chi_sq_in_2, chi_sq_in_1,
                         is_inlier_match);
}

bool homography_solver::decompose_homography(const Eigen::Matrix3d& H_21,
                                             const Eigen::Matrix3d& cam_matrix_1,
                                             const Eigen::Matrix3d& cam_matrix_2,
                                             std::vector<Eigen::Matrix3d>& init_rots,
                                             std::vector<Eigen::Vector3d>& init_transes,
                                             std::vector<Eigen::Vector3d>& init_normals) {
    // The homography of normalised image coordinates.
    const Eigen::Matrix3d A = cam_matrix_2.inverse() * H_21 * cam_matrix_1;

    // A dynamic-size decomposition: GCC 12 misreads the fixed-size one's storage as uninitialised.
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(Eigen::MatrixXd(A),
                                                Eigen::ComputeFullU | Eigen::ComputeFullV);
    const Eigen::Matrix3d U = svd.matrixU();
    const Eigen::Matrix3d V = svd.matrixV();
    const Eigen::Matrix3d Vt = V.transpose();
    // Sorted in decreasing order, so d1 >= d2 >= d3; the formulas below rely on it.
    const Eigen::Vector3f singular_values = svd.singularValues().cast<float>();
    const float d1 = singular_values(0);
    const float d2 = singular_values(1);
    const float d3 = singular_values(2);
    // The product is +1 or -1. It cancels a reflection in U or V, so that s * U * rot_prime * Vt
    // has determinant +1.
    const double s = U.determinant() * Vt.determinant();

    // Nearly equal singular values (a pure rotation, or a degenerate case): no unique answer.
    if (d1 / d2 < 1.0001 || d2 / d3 < 1.0001) {
        // Ratios ignore the unknown scale of the homography. Leaving before any append keeps the
        // caller's lists unchanged, and the divisors d1_sq - d3_sq and d1 - d3 below stay away
        // from zero.
        return false;
    }

    // Results are appended after existing entries, four from each case; the lists are not cleared.
    init_rots.reserve(init_rots.size() + 8);
    init_transes.reserve(init_transes.size() + 8);
    init_normals.reserve(init_normals.size() + 8);

    const float d1_sq = d1 * d1;
    const float d2_sq = d2 * d2;
    const float d3_sq = d3 * d3;
    // aux_1 and aux_3 are the sizes of the plane normal's components in the SVD frame, and their
    // squares sum to 1. Singular values 3, 2, 1 give sqrt(5/8) = 0.791 and sqrt(3/8) = 0.612.
    const float aux_1 = std::sqrt((d1_sq - d2_sq) / (d1_sq - d3_sq));
    const float aux_3 = std::sqrt((d2_sq - d3_sq) / (d1_sq - d3_sq));
    const std::array<float, 4> x1s = {aux_1, aux_1, -aux_1, -aux_1};
    const std::array<float, 4> x3s = {aux_3, -aux_3, aux_3, -aux_3};
    const float sin_numerator = std::sqrt((d1_sq - d2_sq) * (d2_sq - d3_sq));

    const auto append = [&](const Eigen::Matrix3d& rot_prime, const Eigen::Vector3d& trans_prime,
                            const Eigen::Vector3d& normal_prime) {
        init_rots.push_back(s * U * rot_prime * Vt);
        // Only the direction of the translation can be recovered, so it is stored with unit
        // length.
        init_transes.push_back((U * trans_prime).normalized());
        Eigen::Vector3d normal = V * normal_prime;
        if (normal(2) < 0) {
            normal = -normal;
        }
        init_normals.push_back(normal);
    };

    // Case d' = +d2.
    {
        const float sin_theta = sin_numerator / ((d1 + d3) * d2);
        const float cos_theta = (d2_sq + d1 * d3) / ((d1 + d3) * d2);
        // Each sign is that of x1s[k] * x3s[k], so the three arrays must keep the same order. With
        // 3, 2, 1 the sine is 0.484 and the cosine 7/8.
        const std::array<float, 4> sin_thetas = {sin_theta, -sin_theta, -sin_theta, sin_theta};
        for (unsigned int k = 0; k < 4; ++k) {
            Eigen::Matrix3d rot_prime;
            rot_prime << cos_theta, 0.0, -sin_thetas[k], 0.0, 1.0, 0.0, sin_thetas[k], 0.0,
                cos_theta;
            const Eigen::Vector3d trans_prime =
                Eigen::Vector3d(x1s[k], 0.0, -x3s[k]) * static_cast<double>(d1 - d3);
            append(rot_prime, trans_prime, Eigen::Vector3d(x1s[k], 0.0, x3s[k]));
        }
    }

    // Case d' = -d2.
    {
        const float sin_phi = sin_numerator / ((d1 - d3) * d2);
        const float cos_phi = (d1 * d3 - d2_sq) / ((d1 - d3) * d2);
        // The signs pair with x1s and x3s as before. Here 3, 2, 1 give sine 0.968 and cosine -1/4,
        // and the -1 in the middle of rot_prime still leaves its determinant at +1.
        const std::array<float, 4> sin_phis = {sin_phi, -sin_phi, -sin_phi, sin_phi};
        for (unsigned int k = 0; k < 4; ++k) {
            Eigen::Matrix3d rot_prime;
            rot_prime << cos_phi, 0.0, sin_phis[k], 0.0, -1.0, 0.0, sin_phis[k], 0.0, -cos_phi;
            const Eigen::Vector3d trans_prime =
                Eigen::Vector3d(x1s[k], 0.0, x3s[k]) * static_cast<double>(d1 + d3);
            append(rot_prime, trans_prime, Eigen::Vector3d(x1s[k], 0.0, x3s[k]));
        }
    }

    // Entries pushed together describe one hypothesis, so the lists share indices if they had
    // equal lengths on entry. Choosing among the eight is left to the caller.
    return true;
}

}  // namespace solve
}  // namespace kestrel
