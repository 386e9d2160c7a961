#ifndef KESTREL_SOLVE_ESSENTIAL_SOLVER_H
#define KESTREL_SOLVE_ESSENTIAL_SOLVER_H

#include <random>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "kestrel/camera/base.h"
#include "kestrel/solve/matched_ransac.h"

namespace kestrel {
namespace solve {

// Robust estimate of the essential matrix E21 (b2^T E21 b1 = 0) between two views from matched
// unit bearing vectors: RANSAC over 8-match samples of the linear eight-point algorithm, each
// hypothesis scored by the sines r of the angles between the bearings and the epipolar planes
// (a test passes when r <= sin 1 degree and then adds sin 1 degree - r).
class essential_solver {
public:
    // The three lists are referenced, not copied: they must outlive the solver.
    essential_solver(const camera::eigen_alloc_vector_3d& bearings_1,
                     const camera::eigen_alloc_vector_3d& bearings_2,
                     const std::vector<std::pair<int, int>>& matches_12);

    virtual ~essential_solver() = default;

    // Runs `num_iter` hypotheses (no early exit); with `recompute`, re-estimates the best
    // matrix from all of its inliers and rescores it (the valid flag stays that of the sample).
    void run_ransac(unsigned int num_iter, bool recompute);
    // The same with the samples drawn from `engine` (the run above makes a fresh,
    // nondeterministically seeded one), so that a caller can repeat a run.
    void run_ransac(unsigned int num_iter, bool recompute, std::mt19937& engine);

    bool has_solution() const { return solution_.is_valid; }
    double get_best_score() const { return solution_.best_score; }
    Eigen::Matrix3d get_best_essential() const { return solution_.best_model; }
    std::vector<bool> get_inlier_flags() const { return solution_.is_inlier_match; }

    // Linear eight-point estimate from m >= 8 pairs (element i of each list matched), made rank 2
    // by dropping the smallest singular value; the inputs are used as they are.
    static Eigen::Matrix3d compute_essential_8pt(const camera::eigen_alloc_vector_3d& bearings_1,
                                                 const camera::eigen_alloc_vector_3d& bearings_2);

    // E21 = [t21]x R21 of two world-to-camera poses.
    static Eigen::Matrix3d compute_essential_from_poses(const Eigen::Matrix3d& rot_1w,
                                                        const Eigen::Vector3d& trans_1w,
                                                        const Eigen::Matrix3d& rot_2w,
                                                        const Eigen::Vector3d& trans_2w);

    // The four motion hypotheses (Ra, t), (Ra, -t), (Rb, t), (Rb, -t) of E21; always true.
    static bool decompose_essential(const Eigen::Matrix3d& E_21,
                                    std::vector<Eigen::Matrix3d>& init_rots,
                                    std::vector<Eigen::Vector3d>& init_transes);

    // Score of E21 over every match (threshold minus residual per test passed), writing one inlier
    // flag per match. Public so that the scoring rule can be checked on its own.
    float score_essential(const Eigen::Matrix3d& E_21, std::vector<bool>& is_inlier_match) const;

private:
    const camera::eigen_alloc_vector_3d& bearings_1_;
    const camera::eigen_alloc_vector_3d& bearings_2_;
    const std::vector<std::pair<int, int>>& matches_12_;

    ransac_solution solution_;
};

}  // namespace solve
}  // namespace kestrel

#endif  // KESTREL_SOLVE_ESSENTIAL_SOLVER_H
