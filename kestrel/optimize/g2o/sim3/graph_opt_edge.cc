/*
 * Constrains two keyframe similarities by a measured relative one; the residual is the logarithm
 * of what remains after composing the measurement with both estimates. linearize_oplus refreshes
 * error_ together with the Jacobians, and initial_estimate seeds one vertex from the other through
 * the same measurement.
 */
#include "kestrel/optimize/g2o/sim3/graph_opt_edge.h"

#include "kestrel/optimize/g2o/sim3/sim3_parameters.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace sim3 {

graph_opt_edge::graph_opt_edge() = default;

graph_opt_edge::~graph_opt_edge() = default;

graph_opt_edge::error_vector graph_opt_edge::error_at(const util::sim3& sim_1w,
                                                      const util::sim3& sim_2w) const {
    return (measurement_ * sim_1w * sim_2w.inverse()).log();
}

void graph_opt_edge::linearize_oplus() {
    const shot_vertex* vtx_1 = vertex_xi();
    const shot_vertex* vtx_2 = vertex_xj();
    const util::sim3 sim_e = measurement_ * vtx_1->estimate() * vtx_2->estimate().inverse();
    error_ = sim_e.log();
    // Turns a small left-hand increment of sim_e into the change of its logarithm, which both
    // Jacobians need.
    const util::sim3::matrix7 j_inv = util::sim3::left_jacobian_inverse(error_);
    if (!vtx_1->fixed()) {
        jacobian_oplus_xi.noalias() = j_inv * measurement_.adjoint();
        if (vtx_1->fix_scale) {
            // This must follow the product, which would otherwise fill the column again.
            jacobian_oplus_xi.col(6).setZero();
        }
    }
    if (!vtx_2->fixed()) {
        // The increment of vtx_2 enters inverted on the right of sim_e: the adjoint of sim_e moves
        // it to the left, and the inversion gives the minus.
        jacobian_oplus_xj.noalias() = -j_inv * sim_e.adjoint();
        if (vtx_2->fix_scale) {
            jacobian_oplus_xj.col(6).setZero();
        }
    }
}

void graph_opt_edge::initial_estimate(const std::set<base_vertex*>& initialized, base_vertex*) {
    shot_vertex* vtx_1 = vertex_xi();
    shot_vertex* vtx_2 = vertex_xj();
    // When both vertices are initialised, vtx_2 is the one overwritten; the second argument plays
    // no part.
    if (initialized.count(vtx_1) != 0) {
        vtx_2->set_estimate(measurement_ * vtx_1->estimate());
    } else {
        vtx_1->set_estimate(measurement_.inverse() * vtx_2->estimate());
    }
}

double graph_opt_edge::initial_estimate_possible(const std::set<base_vertex*>&,
                                                 base_vertex*) const {
    return 1.0;
}

bool graph_opt_edge::read(std::istream& is) {
    measurement_ = read_sim3(is);
    return read_information(is);
}

bool graph_opt_edge::write(std::ostream& os) const {
    write_sim3(os, measurement_);
    return write_information(os);
}

}  // namespace sim3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
