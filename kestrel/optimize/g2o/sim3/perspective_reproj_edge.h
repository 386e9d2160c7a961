#ifndef KESTREL_OPTIMIZE_G2O_SIM3_PERSPECTIVE_REPROJ_EDGE_H
#define KESTREL_OPTIMIZE_G2O_SIM3_PERSPECTIVE_REPROJ_EDGE_H

#include <Eigen/Core>

#include "kestrel/optimize/g2o/se3/projection.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace sim3 {

// A reprojection edge of either direction (`Base`) for a pinhole keyframe:
// pi(p) = (fx x / z + cx, fy y / z + cy).
template <typename Base>
class perspective_reproj_edge : public Base {
public:
    Eigen::Vector2d project_to_image(const Eigen::Vector3d& pos_c) const override {
        return se3::project_perspective(pos_c, fx, fy, cx, cy);
    }
    Eigen::Matrix<double, 2, 3> projection_derivative(const Eigen::Vector3d& pos_c) const override {
        return se3::perspective_derivative(pos_c, fx, fy);
    }

    double fx = 0.0;
    double fy = 0.0;
    double cx = 0.0;
    double cy = 0.0;
};

}  // namespace sim3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_SIM3_PERSPECTIVE_REPROJ_EDGE_H
