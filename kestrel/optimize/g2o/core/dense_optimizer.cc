#include "kestrel/optimize/g2o/core/dense_optimizer.h"

#include <stdexcept>

#include <Eigen/Cholesky>
#include <Eigen/Core>

#include "kestrel/optimize/g2o/core/levenberg_schedule.h"

namespace kestrel {
namespace optimize {
namespace g2o {

namespace {

// The dense normal equations of one free vertex. A tried step builds the system at its own
// estimate, which the next iteration takes over when the step is kept: every estimate is
// linearised once. The last iteration's tried steps are only evaluated.
class dense_problem final : public levenberg_schedule::problem {
public:
    dense_problem(base_vertex* free_vtx, const std::vector<base_edge*>& edges)
        : vtx_(free_vtx), edges_(edges) {
        const int n = free_vtx->dimension();
        hessian_.resize(n, n);
        gradient_.resize(n);
        trial_hessian_.resize(n, n);
        trial_gradient_.resize(n);
        delta_.resize(n);
    }

    double linearize() override {
        if (trial_is_current_) {
            hessian_.swap(trial_hessian_);
            gradient_.swap(trial_gradient_);
            trial_is_current_ = false;
            return trial_cost_;
        }
        errors_are_current_ = true;
        return build(hessian_, gradient_);
    }

    double max_hessian_diagonal() const override { return hessian_.diagonal().maxCoeff(); }

    bool solve(const double lambda) override {
        Eigen::MatrixXd damped = hessian_;
        damped.diagonal().array() += lambda;
        delta_ = damped.selfadjointView<Eigen::Lower>().ldlt().solve(-gradient_);
        return delta_.allFinite();
    }

    double step_norm() const override { return delta_.norm(); }

    double predicted_decrease(const double lambda) const override {
        return delta_.dot(lambda * delta_ - gradient_);
    }

    double apply_step() override {
        vtx_->push();
        Eigen::VectorXd step = delta_;
        vtx_->oplus(step.data());
        errors_are_current_ = true;
        if (last_iteration_) {
            return evaluate();
        }
        trial_cost_ = build(trial_hessian_, trial_gradient_);
        trial_is_current_ = true;
        return trial_cost_;
    }

    void undo_step() override {
        vtx_->pop();
        trial_is_current_ = false;
        errors_are_current_ = false;
    }

    void begin_last_iteration() override { last_iteration_ = true; }

    // Whether every edge's stored error is the one at the current estimate: true after a
    // linearisation or a kept step, false after an undone one.
    bool errors_are_current() const { return errors_are_current_; }

private:
    // The robust cost at the current estimate.
    double evaluate() const {
        double cost = 0.0;
        for (base_edge* edge : edges_) {
            cost += edge->evaluate_robust();
        }
        return cost;
    }

    // H = sum J^T W J and g = sum J^T W e at the current estimate; returns the robust cost.
    double build(Eigen::MatrixXd& h, Eigen::VectorXd& g) const {
        h.setZero();
        g.setZero();
        double cost = 0.0;
        for (base_edge* edge : edges_) {
            cost += add_edge(*edge, h, g);
        }
        return cost;
    }

    // Linearises the edge and adds J^T W J and J^T W e, W = rho'(chi2) Omega; returns
    // rho(chi2). An edge of a fixed vertex adds its cost only.
    double add_edge(base_edge& edge, Eigen::MatrixXd& h, Eigen::VectorXd& g) const {
        if (edge.vertex(0) != vtx_) {
            return edge.evaluate_robust();
        }
        double weight = 1.0;
        const double cost = edge.linearize_robust(weight);
        // Fixed-size products for the edges of the pose and the transform optimisers.
        const int n = vtx_->dimension();
        const int d = edge.dimension();
        if (n == 6 && d == 2) {
            accumulate<2, 6>(edge, weight, h, g);
        } else if (n == 6 && d == 3) {
            accumulate<3, 6>(edge, weight, h, g);
        } else if (n == 7 && d == 2) {
            accumulate<2, 7>(edge, weight, h, g);
        } else {
            accumulate<Eigen::Dynamic, Eigen::Dynamic>(edge, weight, h, g);
        }
        return cost;
    }

    template <int D, int N>
    void accumulate(const base_edge& edge, const double weight, Eigen::MatrixXd& h,
                    Eigen::VectorXd& g) const {
        const int n = vtx_->dimension();
        const int d = edge.dimension();
        const Eigen::Map<const Eigen::Matrix<double, D, N, Eigen::RowMajor>> j(
            edge.jacobian_data(0), d, n);
        const Eigen::Map<const Eigen::Matrix<double, D, D>> information(edge.information_data(), d,
                                                                        d);
        const Eigen::Map<const Eigen::Matrix<double, D, 1>> error(edge.error_data(), d);
        // H and g seen with the vertex's fixed size, so that the products are unrolled.
        Eigen::Map<Eigen::Matrix<double, N, N>> h_n(h.data(), n, n);
        Eigen::Map<Eigen::Matrix<double, N, 1>> g_n(g.data(), n);
        const Eigen::Matrix<double, D, N> w_j = weight * information * j;
        h_n.noalias() += w_j.transpose().lazyProduct(j);
        g_n.noalias() += w_j.transpose() * error;
    }

    base_vertex* const vtx_;
    const std::vector<base_edge*>& edges_;
    Eigen::MatrixXd hessian_;
    Eigen::VectorXd gradient_;
    Eigen::MatrixXd trial_hessian_;
    Eigen::VectorXd trial_gradient_;
    Eigen::VectorXd delta_;
    double trial_cost_ = 0.0;
    bool trial_is_current_ = false;
    bool last_iteration_ = false;
    bool errors_are_current_ = false;
};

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
    for (const base_edge* edge : active_edges()) {
        if (edge->num_vertices() != 1) {
            throw std::logic_error("dense optimisation of an edge over several vertices");
        }
    }
    if (free_vtx == nullptr || active_edges().empty()) {
        compute_active_errors();
        return 0;
    }

    dense_problem problem(free_vtx, active_edges());
    levenberg_schedule schedule(force_stop_flag());
    const int iterations_run = schedule.run(problem, iterations);
    // The last evaluation is usually at the final estimate already.
    if (!problem.errors_are_current()) {
        compute_active_errors();
    }
    return iterations_run;
}

}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
