#ifndef KESTREL_OPTIMIZE_G2O_SIM3_EQUIRECTANGULAR_BACKWARD_REPROJ_EDGE_H
#define KESTREL_OPTIMIZE_G2O_SIM3_EQUIRECTANGULAR_BACKWARD_REPROJ_EDGE_H

#include "kestrel/optimize/g2o/sim3/base_backward_reproj_edge.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace sim3 {

// The backward reprojection edge of an equirectangular keyframe 2:
// pi(p) = (cols (0.5 + atan2(x, z) / 2 pi), rows (0.5 + asin(y / |p|) / pi)).
class equirectangular_backward_reproj_edge final : public base_backward_reproj_edge {
public:
    equirectangular_backward_reproj_edge();
    ~equirectangular_backward_reproj_edge() override;

    Eigen::Vector2d project_to_image(const Eigen::Vector3d& pos_c) const override;

    double cols = 0.0;
    double rows = 0.0;
};

}  // namespace sim3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_SIM3_EQUIRECTANGULAR_BACKWARD_REPROJ_EDGE_H
