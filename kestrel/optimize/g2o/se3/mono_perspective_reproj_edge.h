#ifndef KESTREL_OPTIMIZE_G2O_SE3_MONO_PERSPECTIVE_REPROJ_EDGE_H
#define KESTREL_OPTIMIZE_G2O_SE3_MONO_PERSPECTIVE_REPROJ_EDGE_H

#include <Eigen/Core>

#include "kestrel/optimize/g2o/base_edge.h"
#include "kestrel/optimize/g2o/landmark_vertex.h"
#include "kestrel/optimize/g2o/se3/shot_vertex.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace se3 {

// Binary edge between a landmark (vertex 0) and a camera pose (vertex 1) observed as
// a monocular pinhole keypoint (x, y). Error: measurement minus the projection of p_c = T_cw X.
class mono_perspective_reproj_edge final
    : public base_binary_edge<2, Eigen::Vector2d, landmark_vertex, shot_vertex> {
public:
    mono_perspective_reproj_edge();
    ~mono_perspective_reproj_edge() override;

    // measurement - pi(T_cw X), X the landmark vertex (0) and T_cw the shot vertex (1).
    error_vector error_at(const Eigen::Vector3d& pos_w,
                          const util::se3quat& cam_pose_cw) const override;
    // -(d pi / d p_c) R_cw for the point, -(d pi / d p_c) [-[p_c]x | I] for the pose.
    void jacobians_at(const Eigen::Vector3d& pos_w, const util::se3quat& cam_pose_cw,
                      jacobian_xi_type& j_point, jacobian_xj_type& j_pose) const override;
    void linearize_at(const Eigen::Vector3d& pos_w, const util::se3quat& cam_pose_cw,
                      error_vector& error, jacobian_xi_type& j_point,
                      jacobian_xj_type& j_pose) const override;
    // pi(p_c)
    Eigen::Vector2d project(const Eigen::Vector3d& pos_c) const;

    // The measurement, then the upper triangle of the information matrix.
    bool read(std::istream& is) override;
    bool write(std::ostream& os) const override;

    double fx = 0.0;
    double fy = 0.0;
    double cx = 0.0;
    double cy = 0.0;

public:
    EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};

}  // namespace se3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_SE3_MONO_PERSPECTIVE_REPROJ_EDGE_H
