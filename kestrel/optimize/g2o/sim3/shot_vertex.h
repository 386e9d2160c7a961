#ifndef KESTREL_OPTIMIZE_G2O_SIM3_SHOT_VERTEX_H
#define KESTREL_OPTIMIZE_G2O_SIM3_SHOT_VERTEX_H

#include "kestrel/optimize/g2o/sim3/sim3_vertex.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace sim3 {

// A keyframe's world-to-camera similarity S_cw in a pose graph, seven degrees of freedom.
// Increments delta = (omega, upsilon, sigma) are left-multiplied, S := exp(delta) S; with
// `fix_scale` the scale component is zeroed first, so the scale never moves.
class shot_vertex final : public sim3_vertex<shot_vertex> {
public:
    shot_vertex();
    ~shot_vertex() override;
};

}  // namespace sim3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_SIM3_SHOT_VERTEX_H
