#ifndef KESTREL_OPTIMIZE_G2O_SIM3_BASE_FORWARD_REPROJ_EDGE_H
#define KESTREL_OPTIMIZE_G2O_SIM3_BASE_FORWARD_REPROJ_EDGE_H

#include "kestrel/optimize/g2o/sim3/base_reproj_edge.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace sim3 {

// A landmark of keyframe 2 observed at a keypoint of keyframe 1 through the similarity S12:
// p2 = R_2w X + t_2w, p1 = S12 p2, error = measurement - pi_1(p1). The camera model gives pi.
// With S12 := exp(delta) S12, p1 moves by [-[p1]x | I | p1] delta, so the Jacobian is
// -d pi / d p1 [-[p1]x | I | p1].
class base_forward_reproj_edge : public base_reproj_edge {
public:
    base_forward_reproj_edge();
    ~base_forward_reproj_edge() override;

    error_vector error_at(const util::sim3& sim_12) const override;
    void linearize_oplus() override;
};

}  // namespace sim3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_SIM3_BASE_FORWARD_REPROJ_EDGE_H
