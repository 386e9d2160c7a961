#ifndef KESTREL_OPTIMIZE_G2O_SIM3_SIM3_VERTEX_H
#define KESTREL_OPTIMIZE_G2O_SIM3_SIM3_VERTEX_H

#include <iosfwd>

#include "kestrel/optimize/g2o/core/base_vertex.h"
#include "kestrel/optimize/g2o/sim3/sim3_parameters.h"
#include "kestrel/util/sim3.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace sim3 {

// What every similarity vertex (`Derived`) shares: seven degrees of freedom, increments
// delta = (omega, upsilon, sigma) left-multiplied, S := exp(delta) S, and with `fix_scale` the
// scale component zeroed first.
template <typename Derived>
class sim3_vertex : public base_vertex_t<Derived, 7, util::sim3> {
public:
    util::sim3 apply_increment(const util::sim3& sim, const double* delta) const {
        return increment_sim3(sim, delta, fix_scale);
    }

    // Seven numbers v with estimate = exp(v)^-1; write gives log(estimate^-1).
    bool read(std::istream& is) override {
        this->estimate_ = read_sim3(is);
        return true;
    }
    bool write(std::ostream& os) const override { return write_sim3(os, this->estimate_); }

    bool fix_scale = false;

protected:
    // Sets the caller's scale component to 0 when the scale is fixed.
    void oplus_impl(double* delta) override {
        if (fix_scale) {
            delta[6] = 0.0;
        }
        base_vertex_t<Derived, 7, util::sim3>::oplus_impl(delta);
    }
    void set_to_origin_impl() override { this->estimate_ = util::sim3(); }
};

}  // namespace sim3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_SIM3_SIM3_VERTEX_H
