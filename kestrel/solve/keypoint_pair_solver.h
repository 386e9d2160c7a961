#ifndef KESTREL_SOLVE_KEYPOINT_PAIR_SOLVER_H
#define KESTREL_SOLVE_KEYPOINT_PAIR_SOLVER_H

#include <utility>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core/types.hpp>

#include "kestrel/solve/common.h"
#include "kestrel/solve/matched_ransac.h"

namespace kestrel {
namespace solve {

// What the solvers of a two-view 3x3 matrix from matched pixel keypoints share: the keypoints, the
// matches, the keypoint noise sigma and the best hypothesis. Their RANSAC estimates each minimal
// sample in normalised coordinates, x' = T x (`normalize_keypoints`), maps the matrix back to
// pixels and scores it on the pixel positions.
class keypoint_pair_solver {
public:
    virtual ~keypoint_pair_solver() = default;

    bool has_solution() const { return solution_.is_valid; }
    double get_best_score() const { return solution_.best_score; }
    std::vector<bool> get_inlier_flags() const { return solution_.is_inlier_match; }

protected:
    // The keypoints are copied; the matches are referenced and must outlive the solver.
    keypoint_pair_solver(const std::vector<cv::KeyPoint>& undist_keypts_1,
                         const std::vector<cv::KeyPoint>& undist_keypts_2,
                         const std::vector<std::pair<int, int>>& matches_12, const float sigma)
        : undist_keypts_1_(undist_keypts_1),
          undist_keypts_2_(undist_keypts_2),
          matches_12_(matches_12),
          sigma_(sigma) {}

    // `run_matched_ransac` over the normalised keypoints with min_set_size 8: each sample is
    // estimated by `estimate(normalised_pts_1, normalised_pts_2)`, mapped back to pixels by the
    // callable that `make_map_back(T1, T2)` returns (made once per run), and scored by
    // `score(matrix, inlier_flags)`; the samples are drawn from `engine`.
    template <typename Estimate, typename MakeMapBack, typename Score>
    void run_normalized_ransac(const unsigned int num_iter, const bool recompute,
                               const Estimate& estimate, const MakeMapBack& make_map_back,
                               const Score& score, std::mt19937& engine) {
        std::vector<cv::Point2f> normalized_keypts_1;
        std::vector<cv::Point2f> normalized_keypts_2;
        Eigen::Matrix3d transform_1;
        Eigen::Matrix3d transform_2;
        normalize_keypoints(undist_keypts_1_, normalized_keypts_1, transform_1);
        normalize_keypoints(undist_keypts_2_, normalized_keypts_2, transform_2);

        const auto map_back = make_map_back(transform_1, transform_2);
        const auto estimate_in_pixels =
            [&](const std::vector<cv::Point2f>& pts_1,
                const std::vector<cv::Point2f>& pts_2) -> Eigen::Matrix3d {
            return map_back(estimate(pts_1, pts_2));
        };
        run_matched_ransac(normalized_keypts_1, normalized_keypts_2, matches_12_, min_set_size,
                           num_iter, recompute, estimate_in_pixels, score, engine, solution_);
    }

    static constexpr unsigned int min_set_size = 8;

    const std::vector<cv::KeyPoint> undist_keypts_1_;
    const std::vector<cv::KeyPoint> undist_keypts_2_;
    const std::vector<std::pair<int, int>>& matches_12_;
    const float sigma_;

    ransac_solution solution_;
};

}  // namespace solve
}  // namespace kestrel

#endif  // KESTREL_SOLVE_KEYPOINT_PAIR_SOLVER_H
