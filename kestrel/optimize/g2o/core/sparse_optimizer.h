#ifndef KESTREL_OPTIMIZE_G2O_CORE_SPARSE_OPTIMIZER_H
#define KESTREL_OPTIMIZE_G2O_CORE_SPARSE_OPTIMIZER_H

#include "kestrel/optimize/g2o/core/optimizer.h"
#include "kestrel/util/worker_pool.h"

namespace kestrel {
namespace optimize {
namespace g2o {

// Levenberg over graphs of many vertices, on block solvers: the free marginalised vertices
// (landmarks, 3 dof) are eliminated by the Schur complement and the reduced system of the other
// free vertices, 6 dof camera poses (bundle adjustment) or 7 dof similarities (pose graph), is
// factorised by a sparse Cholesky. The damping schedule is the dense solver's; the force-stop
// flag is tested before every iteration.
class sparse_optimizer final : public optimizer {
public:
    sparse_optimizer();
    ~sparse_optimizer() override;

    // Raises std::logic_error when the free non-marginalised vertices are not all of dimension
    // 6 or all of dimension 7, a free marginalised one is not of dimension 3, or an edge joins
    // more than two vertices.
    int optimize(unsigned int iterations) override;

    // The pool that a large problem's per-landmark work runs on (not owned; null, the default,
    // for a pool of each solve's own). Small problems run on the calling thread either way.
    void set_worker_pool(util::worker_pool* pool) { pool_ = pool; }

private:
    util::worker_pool* pool_ = nullptr;
};

}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_CORE_SPARSE_OPTIMIZER_H
