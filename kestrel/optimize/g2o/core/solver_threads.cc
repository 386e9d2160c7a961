/*
 * Maps an edge count to a thread count: 1,999 edges give 1, while 2,000 give the machine's capped
 * count.
 */
#include "kestrel/optimize/g2o/core/solver_threads.h"

#include <algorithm>
#include <thread>

namespace kestrel {
namespace optimize {
namespace g2o {

namespace {

constexpr std::size_t min_edges_for_threads = 2000;
constexpr unsigned int max_threads = 4;

}  // namespace

unsigned int solver_threads(const std::size_t num_edges) {
    return num_edges < min_edges_for_threads ? 1 : max_solver_threads();
}

unsigned int max_solver_threads() {
    // The hardware count may be reported as 0 when unknown, which becomes 1; 16 becomes 4.
    return std::min(max_threads, std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
