#include "kestrel/optimize/g2o/sim3/transform_vertex.h"

#include "kestrel/optimize/g2o/sim3/sim3_parameters.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace sim3 {

transform_vertex::transform_vertex() = default;

transform_vertex::~transform_vertex() = default;

void transform_vertex::encode(const util::sim3& sim, double* x) { encode_sim3(sim, x); }

util::sim3 transform_vertex::decode(const double* x) { return decode_sim3(x); }

util::sim3 transform_vertex::apply_increment(const util::sim3& sim, const double* delta) const {
    return increment_sim3(sim, delta, fix_scale);
}

void transform_vertex::minus(const double* y, const double* x, double* delta) const {
    sim3_difference(y, x, delta);
}

bool transform_vertex::read(std::istream& is) {
    estimate_ = read_sim3(is);
    return true;
}

bool transform_vertex::write(std::ostream& os) const { return write_sim3(os, estimate_); }

void transform_vertex::oplus_impl(double* delta) {
    if (fix_scale) {
        delta[6] = 0.0;
    }
    base_vertex_t::oplus_impl(delta);
}

void transform_vertex::set_to_origin_impl() { estimate_ = util::sim3(); }

}  // namespace sim3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
