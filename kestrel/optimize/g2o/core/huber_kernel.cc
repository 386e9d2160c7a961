/*
 * Evaluates the Huber cost and its derivative separately, splitting at the same inclusive
 * threshold as `robustify`.
 */
#include "kestrel/optimize/g2o/core/huber_kernel.h"

#include <cmath>

namespace kestrel {
namespace optimize {
namespace g2o {

huber_kernel::huber_kernel(const double delta) : delta_(delta) {}

double huber_kernel::rho(const double chi2) const {
    const double delta_sq = delta_ * delta_;
    if (chi2 <= delta_sq) {
        return chi2;
    }
    // With delta 2, a chi2 of 9 costs 2 * 2 * 3 - 4 = 8.
    return 2.0 * delta_ * std::sqrt(chi2) - delta_sq;
}

double huber_kernel::weight(const double chi2) const {
    if (chi2 <= delta_ * delta_) {
        return 1.0;
    }
    return delta_ / std::sqrt(chi2);
}

}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
