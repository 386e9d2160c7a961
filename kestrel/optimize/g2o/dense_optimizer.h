#ifndef KESTREL_OPTIMIZE_G2O_DENSE_OPTIMIZER_H
#define KESTREL_OPTIMIZE_G2O_DENSE_OPTIMIZER_H

#include "kestrel/optimize/g2o/optimizer.h"

namespace kestrel {
namespace optimize {
namespace g2o {

// Levenberg-Marquardt over a graph with a single free vertex of dimension n and unary edges: the
// normal equations (H + lambda I) delta = -g, H = sum J^T W J, g = sum J^T W e, W = rho' Omega,
// are dense n x n. lambda starts at 1e-5 max diag(H); a step with gain ratio r > 0 is kept and
// lambda scaled by max(1/3, 1 - (2r - 1)^3), otherwise it is undone and lambda grows (x 2, 4, ...)
// for up to 10 tries within the same iteration. When all of them fail, or the increment falls
// below 1e-8, the estimate is a minimum and the optimisation ends before its iteration count.
class dense_optimizer final : public optimizer {
public:
    dense_optimizer();
    ~dense_optimizer() override;

    // Raises std::logic_error when more than one active vertex is free.
    int optimize(unsigned int iterations) override;

    // The damping after the last call (0 before any).
    double current_lambda() const { return lambda_; }

private:
    double lambda_ = 0.0;
};

}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_DENSE_OPTIMIZER_H
