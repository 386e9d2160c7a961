#ifndef KESTREL_OPTIMIZE_G2O_SIM3_SHOT_VERTEX_H
#define KESTREL_OPTIMIZE_G2O_SIM3_SHOT_VERTEX_H

#include "kestrel/optimize/g2o/base_vertex.h"
#include "kestrel/util/sim3.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace sim3 {

// A keyframe's world-to-camera similarity S_cw in a pose graph, seven degrees of freedom.
// Increments delta = (omega, upsilon, sigma) are left-multiplied, S := exp(delta) S; with
// `fix_scale` the scale component is zeroed first, so the scale never moves.
class shot_vertex final : public base_vertex_t<shot_vertex, 7, util::sim3, 8> {
public:
    shot_vertex();
    ~shot_vertex() override;

    static void encode(const util::sim3& sim, double* x);
    static util::sim3 decode(const double* x);
    util::sim3 apply_increment(const util::sim3& sim, const double* delta) const;

    void minus(const double* y, const double* x, double* delta) const override;

    // Seven numbers v with estimate = exp(v)^-1; write gives log(estimate^-1).
    bool read(std::istream& is) override;
    bool write(std::ostream& os) const override;

    bool fix_scale = false;

protected:
    // Sets the caller's scale component to 0 when the scale is fixed.
    void oplus_impl(double* delta) override;
    void set_to_origin_impl() override;
};

}  // namespace sim3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_SIM3_SHOT_VERTEX_H
