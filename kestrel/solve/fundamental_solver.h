#ifndef KESTREL_SOLVE_FUNDAMENTAL_SOLVER_H
#define KESTREL_SOLVE_FUNDAMENTAL_SOLVER_H

#include <random>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core/types.hpp>

#include "kestrel/solve/keypoint_pair_solver.h"

namespace kestrel {
namespace solve {

// Robust estimate of the fundamental matrix F21 (x2^T F21 x1 = 0) between two views from matched
// keypoints: RANSAC over 8-match samples of the normalised eight-point algorithm, each hypothesis
// scored by the point-to-epipolar-line distances in both views (chi-square test at 3.841).
class fundamental_solver : public keypoint_pair_solver {
public:
    // The keypoints are copied; the matches are referenced and must outlive the solver.
    fundamental_solver(const std::vector<cv::KeyPoint>& undist_keypts_1,
                       const std::vector<cv::KeyPoint>& undist_keypts_2,
                       const std::vector<std::pair<int, int>>& matches_12, float sigma = 1.0f);

    ~fundamental_solver() override = default;

    // Runs `num_iter` hypotheses (no early exit); with `recompute`, re-estimates the best
    // matrix from all of its inliers and rescores it (the valid flag stays that of the sample).
    void run_ransac(unsigned int num_iter, bool recompute);
    // The same with the samples drawn from `engine` (the run above makes a fresh,
    // nondeterministically seeded one), so that a caller can repeat a run.
    void run_ransac(unsigned int num_iter, bool recompute, std::mt19937& engine);

    Eigen::Matrix3d get_best_fundamental() const { return solution_.best_model; }

    // E21 = K2^T F21 K1 decomposed into four (R, t) hypotheses; always true.
    static bool decompose_fundamental(const Eigen::Matrix3d& F_21,
                                      const Eigen::Matrix3d& cam_matrix_1,
                                      const Eigen::Matrix3d& cam_matrix_2,
                                      std::vector<Eigen::Matrix3d>& init_rots,
                                      std::vector<Eigen::Vector3d>& init_transes);

    // Eight-point estimate from m >= 8 normalised pairs, made rank 2.
    static Eigen::Matrix3d compute_fundamental_8pt(const std::vector<cv::Point2f>& pts_1,
                                                   const std::vector<cv::Point2f>& pts_2);

    // Score of F21 over every match, writing one inlier flag per match. Public so that the
    // scoring rule can be checked on its own.
    float score_fundamental(const Eigen::Matrix3d& F_21, std::vector<bool>& is_inlier_match) const;
};

}  // namespace solve
}  // namespace kestrel

#endif  // KESTREL_SOLVE_FUNDAMENTAL_SOLVER_H
