#ifndef KESTREL_OPTIMIZE_G2O_SE3_EQUIRECTANGULAR_REPROJ_EDGE_H
#define KESTREL_OPTIMIZE_G2O_SE3_EQUIRECTANGULAR_REPROJ_EDGE_H

#include "kestrel/optimize/g2o/se3/projection_reproj_edge.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace se3 {

// Binary edge between a landmark (vertex 0) and a camera pose (vertex 1) observed as
// an equirectangular keypoint (x, y) in an image of cols x rows. Error: measurement minus the
// projection of p_c = T_cw X.
class equirectangular_reproj_edge final
    : public projection_reproj_edge<equirectangular_projection> {};

}  // namespace se3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_SE3_EQUIRECTANGULAR_REPROJ_EDGE_H
