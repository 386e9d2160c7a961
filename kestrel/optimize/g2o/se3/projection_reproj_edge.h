#ifndef KESTREL_OPTIMIZE_G2O_SE3_PROJECTION_REPROJ_EDGE_H
#define KESTREL_OPTIMIZE_G2O_SE3_PROJECTION_REPROJ_EDGE_H

#include <istream>
#include <ostream>

#include <Eigen/Core>

#include "kestrel/optimize/g2o/core/base_edge.h"
#include "kestrel/optimize/g2o/landmark_vertex.h"
#include "kestrel/optimize/g2o/se3/projection.h"
#include "kestrel/optimize/g2o/se3/shot_vertex.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace se3 {

// Binary edge between a landmark X (vertex 0) and a camera pose T_cw (vertex 1) observed through
// the camera model P (its parameters are members of the edge). Error: measurement - pi(p_c) with
// p_c = T_cw X; Jacobians -(d pi / d p_c) R_cw for the point and -(d pi / d p_c) [-[p_c]x | I]
// for a left-multiplied pose increment.
template <typename P>
class projection_reproj_edge
    : public base_binary_edge<P::error_dimension, typename P::measurement_vector, landmark_vertex,
                              shot_vertex>,
      public P {
    using base_type = base_binary_edge<P::error_dimension, typename P::measurement_vector,
                                       landmark_vertex, shot_vertex>;

public:
    using typename base_type::error_vector;
    using typename base_type::jacobian_xi_type;
    using typename base_type::jacobian_xj_type;

    // measurement - pi(T_cw X)
    error_vector error_at(const Eigen::Vector3d& pos_w,
                          const util::se3quat& cam_pose_cw) const override {
        return this->measurement_ - this->project(cam_pose_cw.map(pos_w));
    }

    void jacobians_at(const Eigen::Vector3d& pos_w, const util::se3quat& cam_pose_cw,
                      jacobian_xi_type& j_point, jacobian_xj_type& j_pose) const override {
        error_vector error;
        linearize_at(pos_w, cam_pose_cw, error, j_point, j_pose);
    }

    void linearize_at(const Eigen::Vector3d& pos_w, const util::se3quat& cam_pose_cw,
                      error_vector& error, jacobian_xi_type& j_point,
                      jacobian_xj_type& j_pose) const override {
        const Eigen::Vector3d pos_c = cam_pose_cw.map(pos_w);
        error = this->measurement_ - this->project(pos_c);
        const Eigen::Matrix<double, P::error_dimension, 3> d_proj = this->derivative(pos_c);
        j_point = -d_proj * cam_pose_cw.rotation().toRotationMatrix();
        j_pose = -d_proj * pose_derivative(pos_c);
    }

    // The solvers' linearisation: the stored error and only the Jacobians asked for, written
    // row-major into their buffers, so that the pose Jacobian of an edge to a fixed keyframe is
    // never formed. -(d pi / d p_c) [-[p_c]x | I] = [(d pi / d p_c) [p_c]x | -(d pi / d p_c)].
    void linearize(double* const* jacobians) override {
        constexpr int D = P::error_dimension;
        const util::se3quat& cam_pose_cw = this->vertex_xj()->estimate();
        const Eigen::Vector3d pos_c = cam_pose_cw.map(this->vertex_xi()->estimate());
        this->error_ = this->measurement_ - this->project(pos_c);
        const Eigen::Matrix<double, D, 3> d_proj = this->derivative(pos_c);
        if (jacobians[0] != nullptr) {
            Eigen::Map<Eigen::Matrix<double, D, 3, Eigen::RowMajor>>{jacobians[0]}.noalias() =
                -d_proj * cam_pose_cw.rotation().toRotationMatrix();
        }
        if (jacobians[1] != nullptr) {
            Eigen::Map<Eigen::Matrix<double, D, 6, Eigen::RowMajor>> j_pose{jacobians[1]};
            j_pose.template leftCols<3>().noalias() = d_proj * util::skew(pos_c);
            j_pose.template rightCols<3>() = -d_proj;
        }
    }

    // The measurement, then the upper triangle of the information matrix.
    bool read(std::istream& is) override {
        return this->read_vector_measurement_and_information(is);
    }
    bool write(std::ostream& os) const override {
        return this->write_vector_measurement_and_information(os);
    }

public:
    EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};

}  // namespace se3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_SE3_PROJECTION_REPROJ_EDGE_H
