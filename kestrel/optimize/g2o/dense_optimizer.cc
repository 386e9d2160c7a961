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
    Eigen::VectorXd delta(n);
    std::vector<double> backup(free_vtx->parameter_size());

    compute_active_errors();
    double chi2 = active_robust_chi2();
    double ni = 2.0;
    int iteration = 0;
    for (; iteration < static_cast<int>(iterations); ++iteration) {
        if (terminate_requested()) {
            break;
        }
        hessian.setZero();
        gradient.setZero();
        for (base_edge* edge : active_edges()) {
            edge->add_to_normal_equations(hessian.data(), gradient.data());
        }
        if (iteration == 0) {
            lambda_ = initial_lambda_factor * hessian.diagonal().maxCoeff();
            ni = 2.0;
        }

        double rho = 0.0;
        unsigned int tries = 0;
        do {
            Eigen::MatrixXd damped = hessian;
            damped.diagonal().array() += lambda_;
            delta = damped.ldlt().solve(-gradient);

            free_vtx->get_parameters(backup.data());
            free_vtx->oplus(delta.data());
            compute_active_errors();
            const double new_chi2 = active_robust_chi2();

            // Gain ratio: actual decrease over the decrease the linear model predicts.
            const double predicted = delta.dot(lambda_ * delta - gradient);
            rho = (chi2 - new_chi2) / predicted;
            if (0.0 < rho && std::isfinite(new_chi2)) {
                const double alpha = 1.0 - std::pow(2.0 * rho - 1.0, 3);
                lambda_ *= std::max(1.0 / 3.0, alpha);
                ni = 2.0;
                chi2 = new_chi2;
            } else {
                rho = 0.0;
                free_vtx->set_parameters(backup.data());
                lambda_ *= ni;
                ni *= 2.0;
            }
            ++tries;
        } while (rho <= 0.0 && tries < max_tries_per_iteration && !terminate_requested());
    }
    compute_active_errors();
    return iteration;
}

}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
