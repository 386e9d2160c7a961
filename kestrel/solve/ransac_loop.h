#ifndef KESTREL_SOLVE_RANSAC_LOOP_H
#define KESTREL_SOLVE_RANSAC_LOOP_H

#include <random>
#include <vector>

#include "kestrel/util/random_array.h"

namespace kestrel {
namespace solve {

// The best hypothesis of a RANSAC run: its model, its score and one inlier flag per item.
// `is_kept` tells whether a hypothesis of the run replaced what the caller started from.
template <typename Model, typename Score>
struct ransac_best {
    bool is_kept = false;
    Model model;
    Score score;
    std::vector<bool> is_inlier;
};

// The loop that every RANSAC estimator of this library runs: `num_iter` hypotheses (a fixed
// count, no early exit), each from `sample_size` distinct indices of [0, num_items - 1] drawn from
// `engine` as `Index` values, one draw per hypothesis and nothing else, so that an engine of the
// same seed repeats a run. `estimate(indices)` turns the sample into a model and
// `evaluate(model, inlier_flags)` scores it over every item, writing one flag per item. The
// hypothesis replaces `best` when `is_better(score, best.score)`; with a strict comparison the
// earlier of two equal hypotheses stays. `best` starts as the caller sets it, its score the bar
// for the first hypothesis. The caller ensures that num_items >= sample_size.
template <typename Index = unsigned int, typename Model, typename Score, typename Estimate,
          typename Evaluate, typename IsBetter>
void run_ransac_loop(const unsigned int num_items, const unsigned int sample_size,
                     const unsigned int num_iter, std::mt19937& engine, const Estimate& estimate,
                     const Evaluate& evaluate, const IsBetter& is_better,
                     ransac_best<Model, Score>& best) {
    // Scratch flags of this call only, rewritten by every hypothesis.
    std::vector<bool> is_inlier;
    for (unsigned int iter = 0; iter < num_iter; ++iter) {
        const std::vector<Index> indices = util::draw_distinct_random_ints<Index>(
            engine, sample_size, 0, static_cast<Index>(num_items - 1));
        const Model model = estimate(indices);
        const Score score = evaluate(model, is_inlier);
        if (is_better(score, best.score)) {
            best.is_kept = true;
            best.model = model;
            best.score = score;
            best.is_inlier = is_inlier;
        }
    }
}

}  // namespace solve
}  // namespace kestrel

#endif  // KESTREL_SOLVE_RANSAC_LOOP_H
