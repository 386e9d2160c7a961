#include "kestrel/optimize/g2o/dense_optimizer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include <Eigen/Cholesky>
#include <Eigen/Core>

namespace kestrel {
namespace optimize {
namespace g2o {

namespace {

constexpr double initial_lambda_factor = 1e-5;
constexpr unsigned int max_tries_per_iteration = 10;
// Norm of an increment below which the estimate counts as converged.
constexpr double min_step_norm = 1e-8;

}  // namespace

dense_optimizer::dense_optimizer() = default;

dense_optimizer::~dense_optimizer() = default;

int dense_optimizer::optimize(const unsigned int iterations) {
    base_vertex* free_vtx = nullptr;
    for (base_vertex* vtx : active_vertices()) {
        if (vtx->fixed()) {
            continue;
        }
        if (free_vtx != nullptr) {
            throw std::logic_error("dense optimisation of more than one free vertex");
        }
        free_vtx = vtx;
    }
    if (free_vtx == nullptr || active_edges().empty()) {
        compute_active_errors();
        return 0;
    }

    const int n = free_vtx->dimension();
    Eigen::MatrixXd hessian(n, n);
    Eigen::VectorXd gradient(n);
    Eigen::MatrixXd trial_hessian(n, n);
    Eigen::VectorXd trial_gradient(n);
    Eigen::VectorXd delta(n);
    std::vector<double> backup(free_vtx->parameter_size());

    // The system and the cost at the current estimate; a trial step builds the system at its
    // own estimate, which becomes the next iteration's when the step is kept.
    const auto build = [this](Eigen::MatrixXd& h, Eigen::VectorXd& g) {
        h.setZero();
        g.setZero();
        double cost = 0.0;
        for (base_edge* edge : active_edges()) {
            cost += edge->add_to_normal_equations(h.data(), g.data());
        }
        return cost;
    };
    double chi2 = build(hessian, gradient);
    double ni = 2.0;
    int iteration = 0;
    bool converged = false;
    for (; iteration < static_cast<int>(iterations) && !converged; ++iteration) {
        if (terminate_requested()) {
            break;
        }
        if (iteration == 0) {
            lambda_ = initial_lambda_factor * hessian.diagonal().maxCoeff();
            ni = 2.0;
        }

        bool accepted = false;
        unsigned int tries = 0;
        while (!accepted && tries < max_tries_per_iteration && !terminate_requested()) {
            ++tries;
            Eigen::MatrixXd damped = hessian;
            damped.diagonal().array() += lambda_;
            delta = damped.selfadjointView<Eigen::Lower>().ldlt().solve(-gradient);
            if (!delta.allFinite()) {
                converged = true;
                break;
            }
            if (delta.norm() < min_step_norm) {
                // Steps this small no longer move the estimate: it is a minimum.
                converged = true;
                break;
            }

            free_vtx->get_parameters(backup.data());
            free_vtx->oplus(delta.data());
            const double new_chi2 = build(trial_hessian, trial_gradient);

            // Gain ratio: actual decrease over the decrease the linear model predicts.
            const double predicted = delta.dot(lambda_ * delta - gradient);
            const double rho = (chi2 - new_chi2) / predicted;
            if (0.0 < rho && std::isfinite(new_chi2)) {
                const double alpha = 1.0 - std::pow(2.0 * rho - 1.0, 3);
                lambda_ *= std::max(1.0 / 3.0, alpha);
                ni = 2.0;
                chi2 = new_chi2;
                hessian.swap(trial_hessian);
                gradient.swap(trial_gradient);
                accepted = true;
            } else {
                free_vtx->set_parameters(backup.data());
                lambda_ *= ni;
                ni *= 2.0;
            }
        }
        if (!accepted && !terminate_requested()) {
            // No damping found a step that lowers the cost: the estimate is a minimum.
            converged = true;
        }
    }
    compute_active_errors();
    return iteration;
}

}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
