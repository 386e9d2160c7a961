#ifndef KESTREL_TESTS_SUPPORT_MATRIX_COMPARE_H
#define KESTREL_TESTS_SUPPORT_MATRIX_COMPARE_H

#include <Eigen/Core>

namespace kestrel {
namespace testing {

// Distance between two matrices known up to scale and sign: the smaller of |a' - b'| and
// |a' + b'| for the Frobenius-normalised a' and b'.
double projective_distance(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b);

}  // namespace testing
}  // namespace kestrel

#endif  // KESTREL_TESTS_SUPPORT_MATRIX_COMPARE_H
