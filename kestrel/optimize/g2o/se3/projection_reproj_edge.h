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
// p_c = T_cw X.
template <typename P>
class projection_reproj_edge
    : public base_binary_edge<P::error_dimension, typename P::measurement_vector, landmark_vertex,
                              shot_vertex>,
      public P {
    using base_type = base_binary_edge<P::error_dimension, typename P::measurement_vector,
                                       landmark_vertex, shot_vertex>;

public:
    using typename base_type::error_vector;

    // measurement - pi(T_cw X)
    error_vector error_at(const Eigen::Vector3d& pos_w,
                          const util::se3quat& cam_pose_cw) const override {
        return this->measurement_ - this->project(cam_pose_cw.map(pos_w));
    }

    // The error and the Jacobians of the free vertices at their estimates: -(d pi / d p_c) R_cw
    // for the point and -(d pi / d p_c) [-[p_c]x | I] for the pose. The pose Jacobian of an
    // edge to a fixed keyframe is never formed.
    void linearize_oplus() override {
        constexpr int D = P::error_dimension;
        const landmark_vertex* point = this->vertex_xi();
        const shot_vertex* shot = this->vertex_xj();
        const util::se3quat& cam_pose_cw = shot->estimate();
        const Eigen::Vector3d pos_c = cam_pose_cw.map(point->estimate());
        this->error_ = this->measurement_ - this->project(pos_c);
        const Eigen::Matrix<double, D, 3> d_proj = this->derivative(pos_c);
        if (!point->fixed()) {
            this->jacobian_oplus_xi.noalias() = -d_proj * cam_pose_cw.rotation().toRotationMatrix();
        }
        if (!shot->fixed()) {
            pose_jacobian<D>(d_proj, pos_c, this->jacobian_oplus_xj);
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
