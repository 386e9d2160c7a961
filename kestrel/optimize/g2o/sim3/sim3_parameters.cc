/*
 * Holds the increment rule and the text form of similarities. read_sim3 and write_sim3 mirror each
 * other, both passing through the inverse, so one must not change without the other.
 */
#include "kestrel/optimize/g2o/sim3/sim3_parameters.h"

#include <istream>
#include <ostream>

namespace kestrel {
namespace optimize {
namespace g2o {
namespace sim3 {

util::sim3 increment_sim3(const util::sim3& sim, const double* delta, const bool fix_scale) {
    util::sim3::vector7 update = Eigen::Map<const util::sim3::vector7>(delta);
    if (fix_scale) {
        // Sigma is zeroed before exp because it also affects the translation that exp yields. Only
        // the local copy changes, not the caller's array.
        update(6) = 0.0;
    }
    return util::sim3::exp(update) * sim;
}

util::sim3 read_sim3(std::istream& is) {
    util::sim3::vector7 v;
    for (int i = 0; i < 7; ++i) {
        is >> v(i);
    }
    return util::sim3::exp(v).inverse();
}

bool write_sim3(std::ostream& os, const util::sim3& sim) {
    const util::sim3::vector7 v = sim.inverse().log();
    for (int i = 0; i < 7; ++i) {
        os << v(i) << " ";
    }
    return os.good();
}

}  // namespace sim3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
