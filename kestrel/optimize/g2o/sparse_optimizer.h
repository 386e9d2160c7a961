#ifndef KESTREL_OPTIMIZE_G2O_SPARSE_OPTIMIZER_H
#define KESTREL_OPTIMIZE_G2O_SPARSE_OPTIMIZER_H

#include "kestrel/optimize/g2o/optimizer.h"

namespace kestrel {
namespace optimize {
namespace g2o {

// Levenberg-Marquardt over graphs of many vertices, solved with Ceres: one parameter block per
// active vertex (constant when the vertex is fixed) on its vertex_manifold, one residual block per
// active edge with a Huber loss where the edge has a kernel. Convergence tolerances are 0, so a
// call runs the iterations it is asked for unless the force-stop flag ends it; the flag is tested
// before the first iteration and after every one.
class sparse_optimizer final : public optimizer {
public:
    enum class linear_solver {
        // Marginalised vertices are eliminated first by the Schur complement (bundle adjustment).
        sparse_schur,
        // Cholesky factorisation of the full normal equations (pose graphs).
        sparse_normal_cholesky
    };

    explicit sparse_optimizer(linear_solver solver = linear_solver::sparse_schur);
    ~sparse_optimizer() override;

    int optimize(unsigned int iterations) override;

private:
    const linear_solver solver_;
};

}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_SPARSE_OPTIMIZER_H
