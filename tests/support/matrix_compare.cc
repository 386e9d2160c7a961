/*
 * Scales both matrices to unit norm and takes the smaller distance over both signs, so M and -2M
 * compare as 0.
 */
#include "tests/support/matrix_compare.h"

#include <algorithm>

namespace kestrel {
namespace testing {

double projective_distance(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
    const Eigen::Matrix3d an = a.normalized();
    const Eigen::Matrix3d bn = b.normalized();
    return std::min((an - bn).norm(), (an + bn).norm());
}

}  // namespace testing
}  // namespace kestrel
