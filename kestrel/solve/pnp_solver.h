#ifndef KESTREL_SOLVE_PNP_SOLVER_H
#define KESTREL_SOLVE_PNP_SOLVER_H

#include <random>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core/types.hpp>

#include "kestrel/camera/base.h"

namespace kestrel {
namespace solve {

// Robust camera pose (world to camera) from bearings matched with world points: RANSAC over
// 4-point samples solved by EPnP (points written as barycentric combinations of four control
// points, whose camera coordinates lie in the null space of the measurement matrix), scoring a
// pose by the bearings whose cosine to R X + t exceeds fast_cos(scale factor of its level, in
// degrees as radians).
class pnp_solver {
public:
    // The four lists are copied; bearings, keypoints and world points are equally long (else
    // std::invalid_argument) and each keypoint's octave indexes `scale_factors` (else
    // std::out_of_range).
    pnp_solver(const camera::eigen_alloc_vector_3d& bearings,
               const std::vector<cv::KeyPoint>& keypts,
               const camera::eigen_alloc_vector_3d& points_w,
               const std::vector<float>& scale_factors, unsigned int min_num_inliers);

    virtual ~pnp_solver();

    // Runs `max_num_iter` hypotheses (no early exit); with `recompute`, a valid solution is
    // re-estimated from all inliers of the best hypothesis (the inlier flags stay the
    // hypothesis').
    void run_ransac(unsigned int max_num_iter, bool recompute);
    // The same with the samples drawn from `engine` (the run above makes a fresh,
    // nondeterministically seeded one), so that a caller can repeat a run.
    void run_ransac(unsigned int max_num_iter, bool recompute, std::mt19937& engine);

    bool has_solution() const { return solution_is_valid_; }
    Eigen::Matrix3d get_best_rotation() const { return best_rot_cw_; }
    Eigen::Vector3d get_best_translation() const { return best_trans_cw_; }
    std::vector<bool> get_inlier_flags() const { return is_inlier_match_; }

    // Number of correspondences whose bearing agrees with R X + t within its level's limit,
    // writing one flag per correspondence. Public so that the scoring rule can be checked alone.
    unsigned int count_pose_inliers(const Eigen::Matrix3d& rot_cw, const Eigen::Vector3d& trans_cw,
                                    std::vector<bool>& is_inlier) const;

private:
    void reserve_correspondences(unsigned int capacity);
    void append_correspondence(const Eigen::Vector3d& pos_w, const Eigen::Vector3d& bearing);
    // EPnP on the appended correspondences; returns the mean reprojection error in normalised
    // image coordinates (not a number when nothing was appended).
    double compute_pose_epnp(Eigen::Matrix3d& rot_cw, Eigen::Vector3d& trans_cw);

    void select_control_points();
    void compute_barycentric_coordinates();
    void fill_measurement_rows(Eigen::MatrixXd& M) const;
    // 6 x 10 matrix of the control-point distance constraints in the null-space vectors
    // (columns of `ut` from the last), and the squared world distances `rho`.
    static void compute_constraint_matrix(const Eigen::Matrix<double, 12, 12>& ut,
                                          Eigen::Matrix<double, 6, 10>& L);
    void compute_rho(Eigen::Matrix<double, 6, 1>& rho) const;
    static void approximate_betas_four(const Eigen::Matrix<double, 6, 10>& L,
                                       const Eigen::Matrix<double, 6, 1>& rho, double* betas);
    static void approximate_betas_two(const Eigen::Matrix<double, 6, 10>& L,
                                      const Eigen::Matrix<double, 6, 1>& rho, double* betas);
    static void approximate_betas_three(const Eigen::Matrix<double, 6, 10>& L,
                                        const Eigen::Matrix<double, 6, 1>& rho, double* betas);
    static void refine_betas_gauss_newton(const Eigen::Matrix<double, 6, 10>& L,
                                          const Eigen::Matrix<double, 6, 1>& rho, double* betas);
    static void linearize_beta_constraints(const Eigen::Matrix<double, 6, 10>& L,
                                           const Eigen::Matrix<double, 6, 1>& rho,
                                           const double* betas, Eigen::Matrix<double, 6, 4>& A,
                                           Eigen::Matrix<double, 6, 1>& b);
    // Householder QR least squares of the 6 x 4 system (A and b are overwritten); false, with x
    // left at zero, when a column is zero from its diagonal down.
    static bool solve_householder_qr(Eigen::Matrix<double, 6, 4>& A, Eigen::Matrix<double, 6, 1>& b,
                                     Eigen::Vector4d& x);
    double compute_pose_from_betas(const Eigen::Matrix<double, 12, 12>& ut, const double* betas,
                                   Eigen::Matrix3d& rot_cw, Eigen::Vector3d& trans_cw);
    void align_point_sets(Eigen::Matrix3d& rot_cw, Eigen::Vector3d& trans_cw) const;
    double compute_reprojection_error(const Eigen::Matrix3d& rot_cw,
                                      const Eigen::Vector3d& trans_cw) const;

    const unsigned int num_matches_;
    const camera::eigen_alloc_vector_3d valid_bearings_;
    const camera::eigen_alloc_vector_3d valid_points_;
    std::vector<float> max_cos_errors_;
    const unsigned int min_num_inliers_;

    bool solution_is_valid_ = false;
    Eigen::Matrix3d best_rot_cw_ = Eigen::Matrix3d::Identity();
    Eigen::Vector3d best_trans_cw_ = Eigen::Vector3d::Zero();
    std::vector<bool> is_inlier_match_;

    // EPnP working storage, per appended correspondence: world point, normalised image point,
    // barycentric weights, camera point and the side of the image plane (+1 in front).
    std::vector<double> pws_;
    std::vector<double> us_;
    std::vector<double> alphas_;
    std::vector<double> pcs_;
    std::vector<int> signs_;
    double cws_[4][3] = {};
    double ccs_[4][3] = {};
    unsigned int num_correspondences_ = 0;
    unsigned int max_num_correspondences_ = 0;
};

}  // namespace solve
}  // namespace kestrel

#endif  // KESTREL_SOLVE_PNP_SOLVER_H
