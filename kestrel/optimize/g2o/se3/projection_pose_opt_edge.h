#ifndef KESTREL_OPTIMIZE_G2O_SE3_PROJECTION_POSE_OPT_EDGE_H
#define KESTREL_OPTIMIZE_G2O_SE3_PROJECTION_POSE_OPT_EDGE_H

#include <istream>
#include <ostream>

#include <Eigen/Core>

#include "kestrel/optimize/g2o/core/base_edge.h"
#include "kestrel/optimize/g2o/se3/projection.h"
#include "kestrel/optimize/g2o/se3/shot_vertex.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace se3 {

// Unary edge between a camera pose and a fixed world point X observed through the camera model
// P (its parameters are members of the edge). Error: measurement - pi(p_c) with p_c = T_cw X;
// Jacobian -(d pi / d p_c) [-[p_c]x | I] for a left-multiplied pose increment.
template <typename P>
class projection_pose_opt_edge
    : public base_unary_edge<P::error_dimension, typename P::measurement_vector, shot_vertex>,
      public P {
    using base_type =
        base_unary_edge<P::error_dimension, typename P::measurement_vector, shot_vertex>;

public:
    using typename base_type::error_vector;

    // measurement - pi(T_cw X)
    error_vector error_at(const util::se3quat& cam_pose_cw) const override {
        return this->measurement_ - this->project(cam_pose_cw.map(pos_w));
    }

    // The error and -(d pi / d p_c) [-[p_c]x | I] at the vertex's estimate.
    void linearize_oplus() override {
        const Eigen::Vector3d pos_c = this->vertex_xi()->estimate().map(pos_w);
        this->error_ = this->measurement_ - this->project(pos_c);
        pose_jacobian<P::error_dimension>(this->derivative(pos_c), pos_c, this->jacobian_oplus_xi);
    }

    // The measurement, then the upper triangle of the information matrix.
    bool read(std::istream& is) override {
        return this->read_vector_measurement_and_information(is);
    }
    bool write(std::ostream& os) const override {
        return this->write_vector_measurement_and_information(os);
    }

    Eigen::Vector3d pos_w = Eigen::Vector3d::Zero();

public:
    EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};

}  // namespace se3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_SE3_PROJECTION_POSE_OPT_EDGE_H
