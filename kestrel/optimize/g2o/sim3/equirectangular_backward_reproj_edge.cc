/*
 * Projects a point in camera 2's frame onto the equirectangular image, giving the predicted pixel
 * that the backward error subtracts from the measurement.
 */
#include "kestrel/optimize/g2o/sim3/equirectangular_backward_reproj_edge.h"

#include "kestrel/optimize/g2o/se3/projection.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace sim3 {

equirectangular_backward_reproj_edge::equirectangular_backward_reproj_edge() = default;

equirectangular_backward_reproj_edge::~equirectangular_backward_reproj_edge() = default;

Eigen::Vector2d equirectangular_backward_reproj_edge::project_to_image(
    const Eigen::Vector3d& pos_c) const {
    // The point (0, 0, 1) lands in the image centre, (cols / 2, rows / 2).
    return se3::project_equirectangular(pos_c, cols, rows);
}

}  // namespace sim3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
