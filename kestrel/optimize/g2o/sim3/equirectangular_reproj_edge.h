#ifndef KESTREL_OPTIMIZE_G2O_SIM3_EQUIRECTANGULAR_REPROJ_EDGE_H
#define KESTREL_OPTIMIZE_G2O_SIM3_EQUIRECTANGULAR_REPROJ_EDGE_H

#include <Eigen/Core>

#include "kestrel/optimize/g2o/se3/projection.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace sim3 {

// A reprojection edge of either direction (`Base`) for an equirectangular keyframe:
// pi(p) = (cols (0.5 + atan2(x, z) / 2 pi), rows (0.5 + asin(y / |p|) / pi)).
template <typename Base>
class equirectangular_reproj_edge : public Base {
public:
    Eigen::Vector2d project_to_image(const Eigen::Vector3d& pos_c) const override {
        return se3::project_equirectangular(pos_c, cols, rows);
    }
    Eigen::Matrix<double, 2, 3> projection_derivative(const Eigen::Vector3d& pos_c) const override {
        return se3::equirectangular_derivative(pos_c, cols, rows);
    }

    double cols = 0.0;
    double rows = 0.0;
};

}  // namespace sim3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_SIM3_EQUIRECTANGULAR_REPROJ_EDGE_H
