#ifndef KESTREL_OPTIMIZE_G2O_SIM3_EQUIRECTANGULAR_BACKWARD_REPROJ_EDGE_H
#define KESTREL_OPTIMIZE_G2O_SIM3_EQUIRECTANGULAR_BACKWARD_REPROJ_EDGE_H

#include "kestrel/optimize/g2o/sim3/base_backward_reproj_edge.h"
#include "kestrel/optimize/g2o/sim3/equirectangular_reproj_edge.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace sim3 {

// The backward reprojection edge of an equirectangular keyframe 2:
// pi(p) = (cols (0.5 + atan2(x, z) / 2 pi), rows (0.5 + asin(y / |p|) / pi)).
class equirectangular_backward_reproj_edge final
    : public equirectangular_reproj_edge<base_backward_reproj_edge> {};

}  // namespace sim3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_SIM3_EQUIRECTANGULAR_BACKWARD_REPROJ_EDGE_H
