#ifndef KESTREL_OPTIMIZE_G2O_CORE_SOLVER_THREADS_H
#define KESTREL_OPTIMIZE_G2O_CORE_SOLVER_THREADS_H

#include <cstddef>

namespace kestrel {
namespace optimize {
namespace g2o {

// The threads, the caller's included, that an optimisation of `num_edges` edges runs its
// per-landmark and per-edge work on. Problems of fewer than 2,000 edges run on the calling thread
// alone: waking threads would cost more than it saves. Larger ones use up to four threads,
// leaving cores to tracking.
unsigned int solver_threads(std::size_t num_edges);
// The threads of a large problem: the size of a pool that a thread keeps for all its
// optimisations.
unsigned int max_solver_threads();

}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_CORE_SOLVER_THREADS_H
