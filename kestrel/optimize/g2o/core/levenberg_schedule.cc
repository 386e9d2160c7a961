#include "kestrel/optimize/g2o/core/levenberg_schedule.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrel {
namespace optimize {
namespace g2o {

namespace {

// lambda_0 = tau max diag(H).
constexpr double initial_lambda_factor = 1e-5;
constexpr unsigned int max_tries_per_iteration = 10;
// Norm of an increment below which the estimate no longer moves: it counts as converged.
constexpr double min_step_norm = 1e-8;
// A kept step scales the damping by 1 - (2 rho - 1)^3, cropped to [1/3, 2/3]: a good step lowers
// it at most threefold, and even a poor one lowers it by a third.
constexpr double good_step_lower_scale = 1.0 / 3.0;
constexpr double good_step_upper_scale = 2.0 / 3.0;
// Added to the predicted decrease so that the gain ratio stays finite where the linear model
// predicts (almost) nothing.
constexpr double predicted_decrease_offset = 1e-3;

}  // namespace

levenberg_schedule::problem::~problem() = default;

levenberg_schedule::levenberg_schedule(const std::atomic<bool>* const stop_flag)
    : stop_flag_(stop_flag) {}

bool levenberg_schedule::stop_requested() const {
    return stop_flag_ != nullptr && stop_flag_->load();
}

double levenberg_schedule::apply_solved_step(problem& prob, const double cost) const {
    const double predicted = prob.predicted_decrease(lambda_) + predicted_decrease_offset;
    const double new_cost = prob.apply_step();
    const double rho = (cost - new_cost) / predicted;
    if (0.0 < rho && std::isfinite(new_cost)) {
        return rho;
    }
    prob.undo_step();
    // A step to a non-finite cost counts as a rejected one, however the ratio came out.
    return std::isfinite(rho) && std::isfinite(new_cost) ? std::min(rho, 0.0)
                                                         : -std::numeric_limits<double>::infinity();
}

int levenberg_schedule::run(problem& prob, const unsigned int iterations) {
    int iteration = 0;
    double ni = 2.0;
    for (; iteration < static_cast<int>(iterations); ++iteration) {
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

        // Tries of one iteration: a kept step (rho > 0) lowers the damping; a rejected one (a
        // failed solve, a higher or non-finite cost) raises it by ni, which doubles per rejection.
        double rho = 0.0;
        unsigned int tries = 0;
        do {
            ++tries;
            if (!prob.solve(lambda_)) {
                rho = -std::numeric_limits<double>::infinity();
            } else if (prob.step_norm() < min_step_norm) {
                // The step no longer moves the estimate; it stays unapplied.
                rho = 0.0;
                break;
            } else {
                rho = apply_solved_step(prob, cost);
            }
            if (0.0 < rho) {
                const double alpha =
                    std::min(1.0 - std::pow(2.0 * rho - 1.0, 3), good_step_upper_scale);
                lambda_ *= std::max(good_step_lower_scale, alpha);
                ni = 2.0;
            } else {
                lambda_ *= ni;
                ni *= 2.0;
            }
        } while (rho < 0.0 && tries < max_tries_per_iteration && std::isfinite(lambda_) &&
                 !stop_requested());

        // No damping gave a lower cost, or a step left the estimate or its cost as it was: a
        // minimum.
        if (rho <= 0.0 && !stop_requested()) {
            ++iteration;
            break;
        }
    }
    return iteration;
}

}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
