#include "kestrel/solve/essential_solver.h"

#include <cmath>

#include <Eigen/LU>
#include <Eigen/SVD>

#include "kestrel/solve/common.h"

namespace kestrel {
namespace solve {

namespace {

// sin(1 degree) in single precision: the largest accepted angle to the epipolar plane.
constexpr float residual_thr = 0.017452406f;
constexpr unsigned int min_set_size = 8;

// Sine of the angle between `bearing` and the plane of normal `normal`.
float plane_residual(const Eigen::Vector3d& bearing, const Eigen::Vector3d& normal) {
    return static_cast<float>(std::abs(bearing.dot(normal)) / normal.norm());
}

}  // namespace

essential_solver::essential_solver(const camera::eigen_alloc_vector_3d& bearings_1,
                                   const camera::eigen_alloc_vector_3d& bearings_2,
                                   const std::vector<std::pair<int, int>>& matches_12)
    : bearings_1_(bearings_1), bearings_2_(bearings_2), matches_12_(matches_12) {}

void essential_solver::run_ransac(const unsigned int num_iter, const bool recompute) {
    std::mt19937 engine = util::make_random_engine();
    run_ransac(num_iter, recompute, engine);
}

void essential_solver::run_ransac(const unsigned int num_iter, const bool recompute,
                                  std::mt19937& engine) {
    const auto score = [this](const Eigen::Matrix3d& E_21, std::vector<bool>& is_inlier_match) {
        return score_essential(E_21, is_inlier_match);
    };
    run_matched_ransac(bearings_1_, bearings_2_, matches_12_, min_set_size, num_iter, recompute,
                       compute_essential_8pt, score, engine, solution_);
}

Eigen::Matrix3d essential_solver::compute_essential_8pt(
    const camera::eigen_alloc_vector_3d& bearings_1,
    const camera::eigen_alloc_vector_3d& bearings_2) {
    const auto num_points = bearings_1.size();

    // Each pair gives one row of the linear system A e = 0 in the entries of E21, row by row.
    Eigen::MatrixXd A(num_points, 9);
    for (unsigned int i = 0; i < num_points; ++i) {
        const Eigen::Vector3d& b1 = bearings_1[i];
        const Eigen::Vector3d& b2 = bearings_2[i];
        A.row(i) << b2(0) * b1(0), b2(0) * b1(1), b2(0) * b1(2), b2(1) * b1(0), b2(1) * b1(1),
            b2(1) * b1(2), b2(2) * b1(0), b2(2) * b1(1), b2(2) * b1(2);
    }

    // The right singular vector of the smallest singular value (full V: A may have fewer rows
    // than columns).
    const Eigen::Matrix3d init_E_21 = solve_linear_system_9(A);

    // Rank 2: the smallest singular value is set to zero, the other two are kept as they are.
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(init_E_21,
                                                Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Vector3d singular_values = svd.singularValues();
    singular_values(2) = 0.0;
    return svd.matrixU() * singular_values.asDiagonal() * svd.matrixV().transpose();
}

Eigen::Matrix3d essential_solver::compute_essential_from_poses(const Eigen::Matrix3d& rot_1w,
                                                               const Eigen::Vector3d& trans_1w,
                                                               const Eigen::Matrix3d& rot_2w,
                                                               const Eigen::Vector3d& trans_2w) {
    const Eigen::Matrix3d rot_21 = rot_2w * rot_1w.transpose();
    const Eigen::Vector3d trans_21 = trans_2w - rot_21 * trans_1w;
    Eigen::Matrix3d trans_21_x;
    trans_21_x << 0.0, -trans_21(2), trans_21(1), trans_21(2), 0.0, -trans_21(0), -trans_21(1),
        trans_21(0), 0.0;
    return trans_21_x * rot_21;
}

bool essential_solver::decompose_essential(const Eigen::Matrix3d& E_21,
                                           std::vector<Eigen::Matrix3d>& init_rots,
                                           std::vector<Eigen::Vector3d>& init_transes) {
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(E_21, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const Eigen::Matrix3d& U = svd.matrixU();
    const Eigen::Matrix3d& V = svd.matrixV();

    // The translation is the left null vector of E21, up to sign.
    Eigen::Vector3d trans = U.col(2);
    const double trans_norm = trans.norm();
    if (trans_norm > 0.0) {
        trans /= trans_norm;
    }

    Eigen::Matrix3d W;
    W << 0.0, -1.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0;
    Eigen::Matrix3d rot_a = U * W * V.transpose();
    if (rot_a.determinant() < 0.0) {
        rot_a = -rot_a;
    }
    Eigen::Matrix3d rot_b = U * W.transpose() * V.transpose();
    if (rot_b.determinant() < 0.0) {
        rot_b = -rot_b;
    }

    init_rots = {rot_a, rot_a, rot_b, rot_b};
    init_transes = {trans, -trans, trans, -trans};
    return true;
}

float essential_solver::score_essential(const Eigen::Matrix3d& E_21,
                                        std::vector<bool>& is_inlier_match) const {
    const Eigen::Matrix3d E_12 = E_21.transpose();
    // The epipolar plane in view 2 has the normal E21 b1; in view 1 the normal E12 b2. Each test
    // passed adds the threshold minus the residual (adding the residual itself would rank a
    // hypothesis above the true one for fitting worse).
    const auto residual_in_2 = [&](const unsigned int i) {
        const Eigen::Vector3d& bearing_1 = bearings_1_.at(matches_12_[i].first);
        const Eigen::Vector3d& bearing_2 = bearings_2_.at(matches_12_[i].second);
        return plane_residual(bearing_2, E_21 * bearing_1);
    };
    const auto residual_in_1 = [&](const unsigned int i) {
        const Eigen::Vector3d& bearing_1 = bearings_1_.at(matches_12_[i].first);
        const Eigen::Vector3d& bearing_2 = bearings_2_.at(matches_12_[i].second);
        return plane_residual(bearing_1, E_12 * bearing_2);
    };
    return score_two_way(matches_12_.size(), residual_thr, residual_thr, residual_in_2,
                         residual_in_1, is_inlier_match);
}

}  // namespace solve
}  // namespace kestrel
