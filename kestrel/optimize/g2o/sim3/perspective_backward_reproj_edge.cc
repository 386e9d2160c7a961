/*
 * Gives the backward edge its pinhole projection, predicting the pixel from a point in keyframe
 * 2's camera frame.
 */
#include "kestrel/optimize/g2o/sim3/perspective_backward_reproj_edge.h"

#include "kestrel/optimize/g2o/se3/projection.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace sim3 {

perspective_backward_reproj_edge::perspective_backward_reproj_edge() = default;

perspective_backward_reproj_edge::~perspective_backward_reproj_edge() = default;

Eigen::Vector2d perspective_backward_reproj_edge::project_to_image(
    const Eigen::Vector3d& pos_c) const {
    // With fx = fy = 500, cx = 320 and cy = 240, the point (1, 0.5, 2) projects to (570, 365).
    return se3::project_perspective(pos_c, fx, fy, cx, cy);
}

}  // namespace sim3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
