/*
 * Measures how far a fixed world point projects from its observation in an equirectangular image,
 * as a function of the camera pose alone. The error and its Jacobian both start by mapping pos_w
 * into the camera frame, so pos_w, cols and rows must be set before either is evaluated.
 */
#include "kestrel/optimize/g2o/se3/equirectangular_pose_opt_edge.h"

#include "kestrel/optimize/g2o/se3/projection.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace se3 {

equirectangular_pose_opt_edge::equirectangular_pose_opt_edge() = default;

equirectangular_pose_opt_edge::~equirectangular_pose_opt_edge() = default;

equirectangular_pose_opt_edge::error_vector equirectangular_pose_opt_edge::error_at(
    const util::se3quat& cam_pose_cw) const {
    return measurement_ - project(cam_pose_cw.map(pos_w));
}

equirectangular_pose_opt_edge::jacobian_xi_type equirectangular_pose_opt_edge::jacobian_at(
    const util::se3quat& cam_pose_cw) const {
    const Eigen::Vector3d pos_c = cam_pose_cw.map(pos_w);
    // Chain rule through the camera-frame point; the minus sign comes from the error being
    // measurement minus projection.
    return -equirectangular_derivative(pos_c, cols, rows) * pose_derivative(pos_c);
}

Eigen::Vector2d equirectangular_pose_opt_edge::project(const Eigen::Vector3d& pos_c) const {
    return project_equirectangular(pos_c, cols, rows);
}

bool equirectangular_pose_opt_edge::read(std::istream& is) {
    return read_vector_measurement_and_information(is);
}

bool equirectangular_pose_opt_edge::write(std::ostream& os) const {
    return write_vector_measurement_and_information(os);
}

}  // namespace se3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
