#ifndef KESTREL_OPTIMIZE_G2O_CORE_BLOCK_SOLVER_H
#define KESTREL_OPTIMIZE_G2O_CORE_BLOCK_SOLVER_H

#include <memory>
#include <vector>

#include "kestrel/optimize/g2o/core/base_edge.h"
#include "kestrel/optimize/g2o/core/base_vertex.h"
#include "kestrel/optimize/g2o/core/block_linear_system.h"
#include "kestrel/optimize/g2o/core/block_structure.h"
#include "kestrel/optimize/g2o/core/levenberg_schedule.h"
#include "kestrel/util/worker_pool.h"

namespace kestrel {
namespace optimize {
namespace g2o {

// The Levenberg schedule's view of a graph whose free vertices are poses of dimension P and
// marginalised landmarks of dimension L: the block structure of its normal equations, analysed
// once, and the block linear system that linearises, eliminates and solves over it. It keeps the
// equations at the current estimate and, with `linearize_trials`, those at the tried step.
template <int P, int L>
class block_solver final : public levenberg_schedule::problem {
public:
    // Raises std::logic_error when a free vertex has the wrong dimension, or an edge joins two
    // free landmarks, touches more than two vertices or has an error of more than 7 numbers.
    // With `linearize_trials` a tried step builds the whole system at its estimate, which the
    // next iteration takes over when the step is kept: that saves an error pass per kept step
    // and costs a linearisation per rejected one, a gain where Jacobians are analytic.
    // The per-landmark work runs on the calling thread unless the problem is large enough for
    // threads (solver_threads) and its landmarks fall into several slices; then on `pool`, or on
    // a pool of the solver's own when `pool` is null.
    block_solver(const std::vector<base_vertex*>& vertices, const std::vector<base_edge*>& edges,
                 bool linearize_trials, util::worker_pool* pool = nullptr);
    ~block_solver() override;

    double linearize() override;
    double max_hessian_diagonal() const override;
    bool solve(double lambda) override;
    double step_norm() const override;
    double predicted_decrease(double lambda) const override;
    double apply_step() override;
    void undo_step() override;
    // The last iteration's tried steps are only evaluated: their linearisation would go unused.
    void begin_last_iteration() override { last_iteration_ = true; }

    // Whether every edge's stored error is the one at the current estimates: true after a
    // linearisation or a kept step, false after an undone one.
    bool errors_are_current() const { return errors_are_current_; }

private:
    using system_type = block_linear_system<P, L>;
    using equations = typename system_type::normal_equations;

    const block_structure<P, L> structure_;
    const bool threaded_;
    // Set when the work runs threaded and the caller gave no pool.
    const std::unique_ptr<util::worker_pool> own_pool_;
    system_type system_;
    // The equations at the current estimate, and those at the tried step.
    equations current_;
    equations trial_;
    const bool linearize_trials_;
    bool last_iteration_ = false;
    bool trial_is_current_ = false;
    bool errors_are_current_ = false;
    double trial_cost_ = 0.0;
};

extern template class block_solver<6, 3>;
extern template class block_solver<7, 3>;

}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_CORE_BLOCK_SOLVER_H
