#ifndef KESTREL_SOLVE_MATCHED_RANSAC_H
#define KESTREL_SOLVE_MATCHED_RANSAC_H

#include <algorithm>
#include <cstddef>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "kestrel/solve/ransac_loop.h"

namespace kestrel {
namespace solve {

// The best hypothesis of a RANSAC run over matched pairs: its 3x3 model, its score, one inlier
// flag per match, and whether it is usable.
struct ransac_solution {
    bool is_valid = false;
    double best_score = 0.0;
    Eigen::Matrix3d best_model = Eigen::Matrix3d::Zero();
    std::vector<bool> is_inlier_match;
};

// RANSAC over matches between two lists of points (keypoints or bearings): `num_iter` minimal
// samples of `min_set_size` distinct matches drawn from `engine` (no early exit), each turned into
// a model by `estimate(points_1, points_2)` and scored over every match by `score(model,
// inlier_flags)`. Only a strictly better score replaces the best hypothesis, so ties keep the
// earlier one and a score of 0 or NaN is never kept. The solution is valid when its score is
// positive and it has at least `min_set_size` inliers; with `recompute`, a valid model is then
// re-estimated from all of its inliers and rescored (the valid flag stays that of the sample). With
// fewer matches than a sample, only the valid flag is cleared.
template <typename Points, typename Estimate, typename Score>
void run_matched_ransac(const Points& points_1, const Points& points_2,
                        const std::vector<std::pair<int, int>>& matches_12,
                        const unsigned int min_set_size, const unsigned int num_iter,
                        const bool recompute, const Estimate& estimate, const Score& score,
                        std::mt19937& engine, ransac_solution& solution) {
    const auto num_matches = static_cast<unsigned int>(matches_12.size());
    if (num_matches < min_set_size) {
        solution.is_valid = false;
        return;
    }

    // Scratch storage of this call only, refilled for every hypothesis.
    Points min_set_1(min_set_size);
    Points min_set_2(min_set_size);
    const auto estimate_sample = [&](const std::vector<unsigned int>& indices) -> Eigen::Matrix3d {
        for (unsigned int j = 0; j < min_set_size; ++j) {
            const auto& match = matches_12.at(indices[j]);
            min_set_1[j] = points_1.at(match.first);
            min_set_2[j] = points_2.at(match.second);
        }
        return estimate(min_set_1, min_set_2);
    };
    // Strictly better only: ties keep the earlier hypothesis, NaN and 0 are never kept. Without
    // one, the model stays what it was.
    ransac_best<Eigen::Matrix3d, double> best{false, solution.best_model, 0.0,
                                              std::vector<bool>(num_matches, false)};
    run_ransac_loop(num_matches, min_set_size, num_iter, engine, estimate_sample, score,
                    std::greater<double>(), best);
    solution.best_model = best.model;
    solution.best_score = best.score;
    solution.is_inlier_match = std::move(best.is_inlier);

    const auto num_inliers = static_cast<unsigned int>(
        std::count(solution.is_inlier_match.begin(), solution.is_inlier_match.end(), true));
    solution.is_valid = (solution.best_score > 0.0) && (num_inliers >= min_set_size);

    if (!recompute || !solution.is_valid) {
        return;
    }

    Points inliers_1;
    Points inliers_2;
    inliers_1.reserve(num_inliers);
    inliers_2.reserve(num_inliers);
    for (unsigned int i = 0; i < num_matches; ++i) {
        if (solution.is_inlier_match[i]) {
            inliers_1.push_back(points_1.at(matches_12[i].first));
            inliers_2.push_back(points_2.at(matches_12[i].second));
        }
    }
    solution.best_model = estimate(inliers_1, inliers_2);
    solution.best_score = score(solution.best_model, solution.is_inlier_match);
}

// Score of a hypothesis over every match by one test in each view, writing one inlier flag per
// match: `residual_in_2(i)` of match i first, `residual_in_1(i)` only when that test passes. A test
// passes when the residual is at most `test_thr` (a residual that is not a number fails it) and
// adds `score_thr` minus the residual, so that closer fits score higher; a match is an inlier
// when it passes both.
template <typename Residual2, typename Residual1>
float score_two_way(const std::size_t num_matches, const float test_thr, const float score_thr,
                    const Residual2& residual_in_2, const Residual1& residual_in_1,
                    std::vector<bool>& is_inlier_match) {
    is_inlier_match.resize(num_matches);
    float score = 0.0f;
    for (unsigned int i = 0; i < num_matches; ++i) {
        const float residual_2 = residual_in_2(i);
        if (!(residual_2 <= test_thr)) {
            is_inlier_match[i] = false;
            continue;
        }
        is_inlier_match[i] = true;
        score += score_thr - residual_2;

        const float residual_1 = residual_in_1(i);
        if (!(residual_1 <= test_thr)) {
            is_inlier_match[i] = false;
            continue;
        }
        score += score_thr - residual_1;
    }
    return score;
}

}  // namespace solve
}  // namespace kestrel

#endif  // KESTREL_SOLVE_MATCHED_RANSAC_H
