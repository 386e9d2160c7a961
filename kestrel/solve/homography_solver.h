#ifndef KESTREL_SOLVE_HOMOGRAPHY_SOLVER_H
#define KESTREL_SOLVE_HOMOGRAPHY_SOLVER_H

#include <random>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core/types.hpp>

#include "kestrel/solve/keypoint_pair_solver.h"

namespace kestrel {
namespace solve {

// Robust estimate of the homography H21 (x2 ~ H21 x1) between two views from matched keypoints:
// RANSAC over 8-match samples of the normalised direct linear transform, each hypothesis scored
// by its symmetric transfer errors (chi-square test at 5.991 for 2 degrees of freedom).
class homography_solver : public keypoint_pair_solver {
public:
    // The keypoints are copied; the matches are referenced and must outlive the solver.
    homography_solver(const std::vector<cv::KeyPoint>& undist_keypts_1,
                      const std::vector<cv::KeyPoint>& undist_keypts_2,
                      const std::vector<std::pair<int, int>>& matches_12, float sigma = 1.0f);

    ~homography_solver() override = default;

    // Runs `num_iter` hypotheses (no early exit); with `recompute`, re-estimates the best
    // matrix from all of its inliers and rescores it (the valid flag stays that of the sample).
    void run_ransac(unsigned int num_iter, bool recompute);
    // The same with the samples drawn from `engine` (the run above makes a fresh,
    // nondeterministically seeded one), so that a caller can repeat a run.
    void run_ransac(unsigned int num_iter, bool recompute, std::mt19937& engine);

    Eigen::Matrix3d get_best_homography() const { return solution_.best_model; }

    // Faugeras' decomposition into eight (R, t, n) hypotheses, x2 = R x1 + t up to the scale of
    // t; false, with no hypothesis, when two singular values of K2^-1 H21 K1 nearly coincide.
    static bool decompose_homography(const Eigen::Matrix3d& H_21,
                                     const Eigen::Matrix3d& cam_matrix_1,
                                     const Eigen::Matrix3d& cam_matrix_2,
                                     std::vector<Eigen::Matrix3d>& init_rots,
                                     std::vector<Eigen::Vector3d>& init_transes,
                                     std::vector<Eigen::Vector3d>& init_normals);

    // Direct linear transform of m >= 4 normalised pairs; H has unit Frobenius norm.
    static Eigen::Matrix3d compute_homography_dlt(const std::vector<cv::Point2f>& pts_1,
                                                  const std::vector<cv::Point2f>& pts_2);

    // Score of H21 over every match, writing one inlier flag per match. Public so that the
    // scoring rule can be checked on its own.
    float score_homography(const Eigen::Matrix3d& H_21, std::vector<bool>& is_inlier_match) const;
};

}  // namespace solve
}  // namespace kestrel

#endif  // KESTREL_SOLVE_HOMOGRAPHY_SOLVER_H
