#ifndef KESTREL_OPTIMIZE_G2O_SIM3_SIM3_PARAMETERS_H
#define KESTREL_OPTIMIZE_G2O_SIM3_SIM3_PARAMETERS_H

#include <iosfwd>

#include "kestrel/util/sim3.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace sim3 {

// The increment rule that the similarity vertices share: increments delta = (omega, upsilon,
// sigma) are left-multiplied, S := exp(delta) S; with a fixed scale sigma counts as 0.
util::sim3 increment_sim3(const util::sim3& sim, const double* delta, bool fix_scale);

// Stream form of a similarity: the seven numbers of log(S^-1), each followed by a blank.
util::sim3 read_sim3(std::istream& is);
bool write_sim3(std::ostream& os, const util::sim3& sim);

}  // namespace sim3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_SIM3_SIM3_PARAMETERS_H
