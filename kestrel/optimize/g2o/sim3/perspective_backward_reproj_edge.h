#ifndef KESTREL_OPTIMIZE_G2O_SIM3_PERSPECTIVE_BACKWARD_REPROJ_EDGE_H
#define KESTREL_OPTIMIZE_G2O_SIM3_PERSPECTIVE_BACKWARD_REPROJ_EDGE_H

#include "kestrel/optimize/g2o/sim3/base_backward_reproj_edge.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace sim3 {

// The backward reprojection edge of a pinhole keyframe 2: pi(p) = (fx x / z + cx, fy y / z + cy).
class perspective_backward_reproj_edge final : public base_backward_reproj_edge {
public:
    perspective_backward_reproj_edge();
    ~perspective_backward_reproj_edge() override;

    Eigen::Vector2d project_to_image(const Eigen::Vector3d& pos_c) const override;

    double fx = 0.0;
    double fy = 0.0;
    double cx = 0.0;
    double cy = 0.0;
};

}  // namespace sim3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_SIM3_PERSPECTIVE_BACKWARD_REPROJ_EDGE_H
