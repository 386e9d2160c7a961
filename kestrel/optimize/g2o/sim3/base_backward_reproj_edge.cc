/*
 * Evaluates the residual and analytic Jacobian of a world point carried through keyframe 1's rigid
 * pose, then the inverse similarity, then the subclass's projection. linearize_oplus repeats the
 * chain of error_at because it needs the intermediate points as well.
 */
#include "kestrel/optimize/g2o/sim3/base_backward_reproj_edge.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace sim3 {

base_backward_reproj_edge::base_backward_reproj_edge() = default;

base_backward_reproj_edge::~base_backward_reproj_edge() = default;

base_backward_reproj_edge::error_vector base_backward_reproj_edge::error_at(
    const util::sim3& sim_12) const {
    const transform_vertex* vtx = vertex_xi();
    const Eigen::Vector3d pos_1 = vtx->rot_1w * pos_w + vtx->trans_1w;
    return measurement_ - project_to_image(sim_12.inverse().map(pos_1));
}

void base_backward_reproj_edge::linearize_oplus() {
    const transform_vertex* vtx = vertex_xi();
    const util::sim3& sim_12 = vtx->estimate();
    const Eigen::Vector3d pos_1 = vtx->rot_1w * pos_w + vtx->trans_1w;
    const util::sim3 sim_21 = sim_12.inverse();
    const Eigen::Vector3d pos_2 = sim_21.map(pos_1);
    error_ = measurement_ - project_to_image(pos_2);
    // d p2 / d p1 = s21 R21 = (1 / s12) R12^T.
    const Eigen::Matrix<double, 2, 3> d_pi_d_p1 =
        projection_derivative(pos_2) * (sim_21.scale() * sim_21.rotation().toRotationMatrix());
    // There is no minus here: the one from measurement minus projection cancels the one from
    // inverting the increment. The similarity derivative is taken at pos_1, where the increment
    // acts, not at pos_2.
    jacobian_oplus_xi.noalias() = d_pi_d_p1 * similarity_derivative(pos_1);
}

}  // namespace sim3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
