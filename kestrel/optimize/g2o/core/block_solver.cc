/*
 * Drives a block system through Levenberg steps without linearising twice at one estimate.
 * `linearize` fills `current_`, which `solve` and `predicted_decrease` read; `apply_step` moves
 * the vertices and returns the cost there, filling `trial_` on the way when trials are linearised.
 * After a kept step the next `linearize` takes `trial_` over, so a rejected step has to go through
 * `undo_step` first or its equations would become the current ones.
 */
#include "kestrel/optimize/g2o/core/block_solver.h"

#include <utility>

#include "kestrel/optimize/g2o/core/solver_threads.h"

namespace kestrel {
namespace optimize {
namespace g2o {

namespace {

// Whether the per-landmark work is worth threads: a problem large enough (solver_threads) whose
// landmarks fall into more than one slice.
template <int P, int L>
bool runs_threaded(const block_structure<P, L>& structure, const std::size_t num_edges) {
    return 1 < solver_threads(num_edges) && 1 < structure.slices().size();
}

}  // namespace

// The initialisers rely on the members' declaration order: `system_` keeps a reference to
// `structure_` and a plain pointer to the pool, so the structure and `own_pool_` must be built
// before it and outlive it.
template <int P, int L>
block_solver<P, L>::block_solver(const std::vector<base_vertex*>& vertices,
                                 const std::vector<base_edge*>& edges, const bool linearize_trials,
                                 util::worker_pool* const pool)
    : structure_(vertices, edges),
      threaded_(runs_threaded(structure_, edges.size())),
      own_pool_(threaded_ && pool == nullptr
                    ? std::make_unique<util::worker_pool>(solver_threads(edges.size()))
                    : nullptr),
      system_(structure_, !threaded_        ? nullptr
                          : pool != nullptr ? pool
                                            : own_pool_.get()),
      current_(system_.make_equations()),
      linearize_trials_(linearize_trials) {
    if (linearize_trials_) {
        trial_ = system_.make_equations();
    }
}

template <int P, int L>
block_solver<P, L>::~block_solver() = default;

template <int P, int L>
double block_solver<P, L>::linearize() {
    if (trial_is_current_) {
        // The swap hands the old buffers to `trial_`, where the next linearised trial overwrites
        // them.
        std::swap(current_, trial_);
        trial_is_current_ = false;
        return trial_cost_;
    }
    const double cost = system_.linearize(current_);
    errors_are_current_ = true;
    return cost;
}

template <int P, int L>
double block_solver<P, L>::max_hessian_diagonal() const {
    return system_.max_hessian_diagonal(current_);
}

template <int P, int L>
bool block_solver<P, L>::solve(const double lambda) {
    return system_.solve(current_, lambda);
}

template <int P, int L>
double block_solver<P, L>::step_norm() const {
    return system_.step_norm();
}

template <int P, int L>
double block_solver<P, L>::predicted_decrease(const double lambda) const {
    return system_.predicted_decrease(current_, lambda);
}

template <int P, int L>
double block_solver<P, L>::apply_step() {
    system_.apply_step();
    errors_are_current_ = true;
    if (linearize_trials_ && !last_iteration_) {
        trial_cost_ = system_.linearize(trial_);
        trial_is_current_ = true;
        return trial_cost_;
    }
    return system_.evaluate();
}

template <int P, int L>
void block_solver<P, L>::undo_step() {
    // The tried step left `current_` untouched, so `solve` can run again with another lambda
    // without a new linearisation; only the errors stored in the edges still belong to the undone
    // estimate.
    system_.undo_step();
    trial_is_current_ = false;
    errors_are_current_ = false;
}

template class block_solver<6, 3>;
template class block_solver<7, 3>;

}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
