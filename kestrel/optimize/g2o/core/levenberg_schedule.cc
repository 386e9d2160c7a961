#include "kestrel/optimize/g2o/core/levenberg_schedule.h"

#include <algorithm>
#include <cmath>

namespace kestrel {
namespace optimize {
namespace g2o {

namespace {

constexpr double initial_lambda_factor = 1e-5;
constexpr unsigned int max_tries_per_iteration = 10;
// Norm of an increment below which the estimate counts as converged.
constexpr double min_step_norm = 1e-8;

}  // namespace

levenberg_schedule::problem::~problem() = default;

levenberg_schedule::levenberg_schedule(const std::atomic<bool>* const stop_flag)
    : stop_flag_(stop_flag) {}

bool levenberg_schedule::stop_requested() const {
    return stop_flag_ != nullptr && stop_flag_->load();
}

int levenberg_schedule::run(problem& prob, const unsigned int iterations) {
    int iteration = 0;
    bool converged = false;
    double ni = 2.0;
    for (; iteration < static_cast<int>(iterations) && !converged; ++iteration) {
        if (stop_requested()) {
            break;
        }
        const double cost = prob.linearize();
        if (iteration + 1 == static_cast<int>(iterations)) {
            prob.begin_last_iteration();
        }
        if (iteration == 0) {
            lambda_ = initial_lambda_factor * prob.max_hessian_diagonal();
            ni = 2.0;
        }

        bool accepted = false;
        unsigned int tries = 0;
        while (!accepted && tries < max_tries_per_iteration && !stop_requested()) {
            ++tries;
            if (!prob.solve(lambda_) || prob.step_norm() < min_step_norm) {
                // No usable step, or steps that no longer move the estimate: it is a minimum.
                converged = true;
                break;
            }
            const double predicted = prob.predicted_decrease(lambda_);
            const double new_cost = prob.apply_step();
            // Gain ratio: actual decrease over the decrease the linear model predicts.
            const double rho = (cost - new_cost) / predicted;
            if (0.0 < rho && std::isfinite(new_cost)) {
                const double alpha = 1.0 - std::pow(2.0 * rho - 1.0, 3);
                lambda_ *= std::max(1.0 / 3.0, alpha);
                ni = 2.0;
                accepted = true;
            } else {
                prob.undo_step();
                lambda_ *= ni;
                ni *= 2.0;
            }
        }
        if (!accepted && !stop_requested()) {
            // No damping found a step that lowers the cost: the estimate is a minimum.
            converged = true;
        }
    }
    return iteration;
}

}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
