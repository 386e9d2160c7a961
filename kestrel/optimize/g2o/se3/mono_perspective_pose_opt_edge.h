#ifndef KESTREL_OPTIMIZE_G2O_SE3_MONO_PERSPECTIVE_POSE_OPT_EDGE_H
#define KESTREL_OPTIMIZE_G2O_SE3_MONO_PERSPECTIVE_POSE_OPT_EDGE_H

#include "kestrel/optimize/g2o/se3/projection_pose_opt_edge.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace se3 {

// Unary edge between a camera pose and a fixed world point X observed as a monocular pinhole
// keypoint (x, y). Error: measurement minus the projection of p_c = T_cw X.
class mono_perspective_pose_opt_edge final
    : public projection_pose_opt_edge<mono_perspective_projection> {};

}  // namespace se3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_SE3_MONO_PERSPECTIVE_POSE_OPT_EDGE_H
