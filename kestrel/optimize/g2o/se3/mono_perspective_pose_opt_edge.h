#ifndef KESTREL_OPTIMIZE_G2O_SE3_MONO_PERSPECTIVE_POSE_OPT_EDGE_H
#define KESTREL_OPTIMIZE_G2O_SE3_MONO_PERSPECTIVE_POSE_OPT_EDGE_H

#include <Eigen/Core>

#include "kestrel/optimize/g2o/base_edge.h"
#include "kestrel/optimize/g2o/se3/shot_vertex.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace se3 {

// Unary edge between a camera pose and a fixed world point X observed as a monocular pinhole
// keypoint (x, y). Error: measurement minus the projection of p_c = T_cw X.
class mono_perspective_pose_opt_edge final
    : public base_unary_edge<2, Eigen::Vector2d, shot_vertex> {
public:
    mono_perspective_pose_opt_edge();
    ~mono_perspective_pose_opt_edge() override;

    // measurement - pi(T_cw X)
    error_vector error_at(const util::se3quat& cam_pose_cw) const override;
    // -(d pi / d p_c) [-[p_c]x | I]
    jacobian_xi_type jacobian_at(const util::se3quat& cam_pose_cw) const override;
    void linearize_at(const util::se3quat& cam_pose_cw, error_vector& error,
                      jacobian_xi_type& jacobian) const override;
    // pi(p_c)
    Eigen::Vector2d project(const Eigen::Vector3d& pos_c) const;

    // The measurement, then the upper triangle of the information matrix.
    bool read(std::istream& is) override;
    bool write(std::ostream& os) const override;

    Eigen::Vector3d pos_w = Eigen::Vector3d::Zero();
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

#endif  // KESTREL_OPTIMIZE_G2O_SE3_MONO_PERSPECTIVE_POSE_OPT_EDGE_H
