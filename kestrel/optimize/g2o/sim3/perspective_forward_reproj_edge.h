#ifndef KESTREL_OPTIMIZE_G2O_SIM3_PERSPECTIVE_FORWARD_REPROJ_EDGE_H
#define KESTREL_OPTIMIZE_G2O_SIM3_PERSPECTIVE_FORWARD_REPROJ_EDGE_H

#include "kestrel/optimize/g2o/sim3/base_forward_reproj_edge.h"
#include "kestrel/optimize/g2o/sim3/perspective_reproj_edge.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace sim3 {

// The forward reprojection edge of a pinhole keyframe 1: pi(p) = (fx x / z + cx, fy y / z + cy).
class perspective_forward_reproj_edge final
    : public perspective_reproj_edge<base_forward_reproj_edge> {};

}  // namespace sim3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_SIM3_PERSPECTIVE_FORWARD_REPROJ_EDGE_H
