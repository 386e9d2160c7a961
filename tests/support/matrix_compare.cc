#include "tests/support/matrix_compare.h"

#include <algorithm>

namespace kestrel {
namespace testing {

Eigen::Matrix3d skew(const Eigen::Vector3d& v) {
    Eigen::Matrix3d m;
    m << 0.0, -v(2), v(1), v(2), 0.0, -v(0), -v(1), v(0), 0.0;
    return m;
}

double projective_distance(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
    const Eigen::Matrix3d an = a.normalized();
    const Eigen::Matrix3d bn = b.normalized();
    return std::min((an - bn).norm(), (an + bn).norm());
}

}  // namespace testing
}  // namespace kestrel
