/*
 * Carries a world point through keyframe 2's rigid pose and then the similarity into camera 1, and
 * forms the residual and its Jacobian there. The camera model enters through the virtual
 * projection and its derivative.
 */
#include "kestrel/optimize/g2o/sim3/base_forward_reproj_edge.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace sim3 {

base_forward_reproj_edge::base_forward_reproj_edge() = default;

base_forward_reproj_edge::~base_forward_reproj_edge() = default;

base_forward_reproj_edge::error_vector base_forward_reproj_edge::error_at(
    const util::sim3& sim_12) const {
    const transform_vertex* vtx = vertex_xi();
    const Eigen::Vector3d pos_2 = vtx->rot_2w * pos_w + vtx->trans_2w;
    return measurement_ - project_to_image(sim_12.map(pos_2));
}

void base_forward_reproj_edge::linearize_oplus() {
    const transform_vertex* vtx = vertex_xi();
    const util::sim3& sim_12 = vtx->estimate();
    const Eigen::Vector3d pos_1 = sim_12.map(vtx->rot_2w * pos_w + vtx->trans_2w);
    error_ = measurement_ - project_to_image(pos_1);
    // The increment acts on the already mapped point, so both factors are taken at pos_1.
    jacobian_oplus_xi.noalias() = -projection_derivative(pos_1) * similarity_derivative(pos_1);
}

}  // namespace sim3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
