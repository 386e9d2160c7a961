/*
 * Evaluates the error of a pinhole keypoint against a fixed world point, together with its 2x6
 * pose Jacobian in closed form. linearize_at maps the point into the camera frame once for both
 * results, and jacobian_at calls it and discards the error.
 */
#include "kestrel/optimize/g2o/se3/mono_perspective_pose_opt_edge.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace se3 {

mono_perspective_pose_opt_edge::jacobian_xi_type mono_perspective_pose_opt_edge::jacobian_at(
    const util::se3quat& cam_pose_cw) const {
    error_vector error;
    jacobian_xi_type j;
    linearize_at(cam_pose_cw, error, j);
    return j;
}

void mono_perspective_pose_opt_edge::linearize_at(const util::se3quat& cam_pose_cw,
                                                  error_vector& error, jacobian_xi_type& j) const {
    const Eigen::Vector3d pos_c = cam_pose_cw.map(pos_w);
    const double x = pos_c(0);
    const double y = pos_c(1);
    const double z_inv = 1.0 / pos_c(2);
    const double z_inv_sq = z_inv * z_inv;
    error(0) = measurement_(0) - (fx * x * z_inv + cx);
    error(1) = measurement_(1) - (fy * y * z_inv + cy);
    // Columns 0 to 2 are rotation and 3 to 5 translation, the order of the shot_vertex increment.
    // With fx = 100 and a camera-frame point (1, 0, 2), row 0 is 0, -125, 0, -50, 0, 25.
    j(0, 0) = fx * x * y * z_inv_sq;
    j(0, 1) = -fx * (1.0 + x * x * z_inv_sq);
    j(0, 2) = fx * y * z_inv;
    j(0, 3) = -fx * z_inv;
    j(0, 4) = 0.0;
    j(0, 5) = fx * x * z_inv_sq;
    j(1, 0) = fy * (1.0 + y * y * z_inv_sq);
    j(1, 1) = -fy * x * y * z_inv_sq;
    j(1, 2) = -fy * x * z_inv;
    j(1, 3) = 0.0;
    j(1, 4) = -fy * z_inv;
    j(1, 5) = fy * y * z_inv_sq;
}

}  // namespace se3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
