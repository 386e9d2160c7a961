#include "kestrel/optimize/g2o/core/sparse_optimizer.h"

#include <stdexcept>

#include "kestrel/optimize/g2o/core/block_solver.h"
#include "kestrel/optimize/g2o/core/levenberg_schedule.h"

namespace kestrel {
namespace optimize {
namespace g2o {

namespace {

// The dimension of the free vertices that stay in the reduced system (6 when there are none);
// raises std::logic_error when they differ.
int pose_dimension(const std::vector<base_vertex*>& vertices) {
    int dimension = 0;
    for (const base_vertex* vtx : vertices) {
        if (vtx->fixed() || vtx->marginalized()) {
            continue;
        }
        if (dimension != 0 && vtx->dimension() != dimension) {
            throw std::logic_error("free vertices of different dimensions");
        }
        dimension = vtx->dimension();
    }
    return dimension == 0 ? 6 : dimension;
}

}  // namespace

sparse_optimizer::sparse_optimizer() = default;

sparse_optimizer::~sparse_optimizer() = default;

int sparse_optimizer::optimize(const unsigned int iterations) {
    if (active_edges().empty() || iterations == 0) {
        compute_active_errors();
        return 0;
    }
    levenberg_schedule schedule(force_stop_flag());
    int run = 0;
    bool errors_are_current = false;
    const int dimension = pose_dimension(active_vertices());
    if (dimension == 6) {
        // Reprojection Jacobians are analytic: tried steps are linearised at once.
        block_solver<6, 3> solver(active_vertices(), active_edges(), true, pool_);
        run = schedule.run(solver, iterations);
        errors_are_current = solver.errors_are_current();
    } else if (dimension == 7) {
        // A tried step is only evaluated: linearising it at once was measured no faster here.
        block_solver<7, 3> solver(active_vertices(), active_edges(), false, pool_);
        run = schedule.run(solver, iterations);
        errors_are_current = solver.errors_are_current();
    } else {
        throw std::logic_error("no block solver for vertices of this dimension");
    }
    // The solver's last evaluation is usually at the final estimates already.
    if (!errors_are_current) {
        compute_active_errors();
    }
    return run;
}

}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
