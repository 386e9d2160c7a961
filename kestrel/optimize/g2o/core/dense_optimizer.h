#ifndef KESTREL_OPTIMIZE_G2O_CORE_DENSE_OPTIMIZER_H
#define KESTREL_OPTIMIZE_G2O_CORE_DENSE_OPTIMIZER_H

#include "kestrel/optimize/g2o/core/optimizer.h"

namespace kestrel {
namespace optimize {
namespace g2o {

// Levenberg-Marquardt over a graph with a single free vertex of dimension n and unary edges: the
// normal equations (H + lambda I) delta = -g, H = sum J^T W J, g = sum J^T W e, W = rho' Omega,
// are dense n x n, damped by the Levenberg schedule that the sparse solver shares.
class dense_optimizer final : public optimizer {
public:
    dense_optimizer();
    ~dense_optimizer() override;

    // Raises std::logic_error when more than one active vertex is free or an active edge is not
    // unary.
    int optimize(unsigned int iterations) override;
};

}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_CORE_DENSE_OPTIMIZER_H
