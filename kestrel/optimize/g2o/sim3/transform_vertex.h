#ifndef KESTREL_OPTIMIZE_G2O_SIM3_TRANSFORM_VERTEX_H
#define KESTREL_OPTIMIZE_G2O_SIM3_TRANSFORM_VERTEX_H

#include <Eigen/Core>

#include "kestrel/optimize/g2o/sim3/sim3_vertex.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace sim3 {

// The similarity S12 from keyframe 2's camera frame to keyframe 1's, with both keyframes' rigid
// world-to-camera poses, which the reprojection edges use. Increments are left-multiplied,
// S12 := exp(delta) S12, delta = (omega, upsilon, sigma); with `fix_scale` sigma is zeroed first.
class transform_vertex final : public sim3_vertex<transform_vertex> {
public:
    transform_vertex();
    ~transform_vertex() override;

    Eigen::Matrix3d rot_1w = Eigen::Matrix3d::Identity();
    Eigen::Vector3d trans_1w = Eigen::Vector3d::Zero();
    Eigen::Matrix3d rot_2w = Eigen::Matrix3d::Identity();
    Eigen::Vector3d trans_2w = Eigen::Vector3d::Zero();

public:
    EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};

}  // namespace sim3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_SIM3_TRANSFORM_VERTEX_H
