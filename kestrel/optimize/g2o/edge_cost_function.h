#ifndef KESTREL_OPTIMIZE_G2O_EDGE_COST_FUNCTION_H
#define KESTREL_OPTIMIZE_G2O_EDGE_COST_FUNCTION_H

#include <ceres/cost_function.h>
#include <Eigen/Core>

#include "kestrel/optimize/g2o/base_edge.h"

namespace kestrel {
namespace optimize {
namespace g2o {

// An edge as a Ceres residual block: residual r = L^T e with L L^T = Omega, so that
// r^T r = chi2, and the Jacobian L^T J with respect to each vertex's increment, padded with zero
// columns to the vertex's parameter size (see vertex_manifold). The edge's kernel becomes the
// block's loss function. Errors of more than 8 numbers raise std::invalid_argument.
class edge_cost_function final : public ceres::CostFunction {
public:
    explicit edge_cost_function(const base_edge* edge);
    ~edge_cost_function() override;

    bool Evaluate(double const* const* parameters, double* residuals,
                  double** jacobians) const override;

    // Error and tangent Jacobian sizes the evaluation buffers hold.
    static constexpr int max_dimension = 8;

private:
    const base_edge* const edge_;
    const int dimension_;
    // L^T, row-major dimension x dimension (upper triangular).
    double sqrt_information_[max_dimension * max_dimension] = {};
};

}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_EDGE_COST_FUNCTION_H
