/*
 * Relates a landmark position and a camera pose through their reprojection error in an
 * equirectangular image, with both free to move. linearize_at computes the error and the two
 * Jacobians from one camera-frame point; jacobians_at delegates to it, and error_at covers
 * evaluation without derivatives. The image size in cols and rows must be set before any of these
 * run.
 */
#include "kestrel/optimize/g2o/se3/equirectangular_reproj_edge.h"

#include "kestrel/optimize/g2o/se3/projection.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace se3 {

equirectangular_reproj_edge::equirectangular_reproj_edge() = default;

equirectangular_reproj_edge::~equirectangular_reproj_edge() = default;

equirectangular_reproj_edge::error_vector equirectangular_reproj_edge::error_at(
    const Eigen::Vector3d& pos_w, const util::se3quat& cam_pose_cw) const {
    return measurement_ - project(cam_pose_cw.map(pos_w));
}

void equirectangular_reproj_edge::jacobians_at(const Eigen::Vector3d& pos_w,
                                               const util::se3quat& cam_pose_cw,
                                               jacobian_xi_type& j_point,
                                               jacobian_xj_type& j_pose) const {
    // Required by the call below, then discarded: only the Jacobians are returned.
    error_vector error;
    linearize_at(pos_w, cam_pose_cw, error, j_point, j_pose);
}

void equirectangular_reproj_edge::linearize_at(const Eigen::Vector3d& pos_w,
                                               const util::se3quat& cam_pose_cw,
                                               error_vector& error, jacobian_xi_type& j_point,
                                               jacobian_xj_type& j_pose) const {
    // Mapped once and shared by the error, the projection derivative and the pose derivative, so
    // all three belong to the same estimate.
    const Eigen::Vector3d pos_c = cam_pose_cw.map(pos_w);
    error = measurement_ - project(pos_c);
    const Eigen::Matrix<double, 2, 3> d_proj = equirectangular_derivative(pos_c, cols, rows);
    // For pos_c = R pos_w + t the derivative by pos_w is R, so the 2x3 projection derivative times
    // the 3x3 rotation gives a 2x3 block. The sign is negative because the projection is
    // subtracted in the error.
    j_point = -d_proj * cam_pose_cw.rotation().toRotationMatrix();
    j_pose = -d_proj * pose_derivative(pos_c);
}

Eigen::Vector2d equirectangular_reproj_edge::project(const Eigen::Vector3d& pos_c) const {
    return project_equirectangular(pos_c, cols, rows);
}

bool equirectangular_reproj_edge::read(std::istream& is) {
    return read_vector_measurement_and_information(is);
}

bool equirectangular_reproj_edge::write(std::ostream& os) const {
    return write_vector_measurement_and_information(os);
}

}  // namespace se3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
