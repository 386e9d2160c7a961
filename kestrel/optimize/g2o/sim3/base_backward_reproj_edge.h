#ifndef KESTREL_OPTIMIZE_G2O_SIM3_BASE_BACKWARD_REPROJ_EDGE_H
#define KESTREL_OPTIMIZE_G2O_SIM3_BASE_BACKWARD_REPROJ_EDGE_H

#include "kestrel/optimize/g2o/sim3/base_reproj_edge.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace sim3 {

// A landmark of keyframe 1 observed at a keypoint of keyframe 2 through S12^-1:
// p1 = R_1w X + t_1w, p2 = S12^-1 p1, error = measurement - pi_2(p2). The camera model gives pi.
// With S12 := exp(delta) S12, S12^-1 becomes S12^-1 exp(-delta) and p2 moves by
// -(1 / s) R^T [-[p1]x | I | p1] delta, so the Jacobian is d pi / d p2 (1 / s) R^T [...].
class base_backward_reproj_edge : public base_reproj_edge {
public:
    base_backward_reproj_edge();
    ~base_backward_reproj_edge() override;

    error_vector error_at(const util::sim3& sim_12) const override;
    void linearize_oplus() override;
};

}  // namespace sim3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_SIM3_BASE_BACKWARD_REPROJ_EDGE_H
