/*
 * Computes a stereo residual that depends on the camera pose alone: the world point pos_w is moved
 * into the camera frame, projected and subtracted from the measurement. error_at and jacobian_at
 * take the pose as an argument instead of reading a vertex, so both can be evaluated at a trial
 * pose.
 */
#include "kestrel/optimize/g2o/se3/stereo_perspective_pose_opt_edge.h"

#include "kestrel/optimize/g2o/se3/projection.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace se3 {

stereo_perspective_pose_opt_edge::stereo_perspective_pose_opt_edge() = default;

stereo_perspective_pose_opt_edge::~stereo_perspective_pose_opt_edge() = default;

stereo_perspective_pose_opt_edge::error_vector stereo_perspective_pose_opt_edge::error_at(
    const util::se3quat& cam_pose_cw) const {
    return measurement_ - project(cam_pose_cw.map(pos_w));
}

stereo_perspective_pose_opt_edge::jacobian_xi_type stereo_perspective_pose_opt_edge::jacobian_at(
    const util::se3quat& cam_pose_cw) const {
    const Eigen::Vector3d pos_c = cam_pose_cw.map(pos_w);
    // Chain rule with both factors taken at the same camera-frame point; the minus comes from the
    // error being measurement minus projection.
    return -stereo_derivative(pos_c, fx, fy, focal_x_baseline) * pose_derivative(pos_c);
}

Eigen::Vector3d stereo_perspective_pose_opt_edge::project(const Eigen::Vector3d& pos_c) const {
    return project_stereo(pos_c, fx, fy, cx, cy, focal_x_baseline);
}

bool stereo_perspective_pose_opt_edge::read(std::istream& is) {
    return read_vector_measurement_and_information(is);
}

bool stereo_perspective_pose_opt_edge::write(std::ostream& os) const {
    return write_vector_measurement_and_information(os);
}

}  // namespace se3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
