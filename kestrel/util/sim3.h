#ifndef KESTREL_UTIL_SIM3_H
#define KESTREL_UTIL_SIM3_H

#include <Eigen/Core>
#include <Eigen/Geometry>

namespace kestrel {
namespace util {

// A similarity x -> s R x + t, held as a unit quaternion, a translation and a scale. Its tangent
// vector is (omega, upsilon, sigma) with sigma = log s: exp gives R = exp([omega]x), s = e^sigma
// and t = W upsilon, W = integral over tau in [0, 1] of e^(sigma tau) exp(tau [omega]x).
class sim3 {
public:
    using vector7 = Eigen::Matrix<double, 7, 1>;
    using matrix7 = Eigen::Matrix<double, 7, 7>;

    // The identity.
    sim3();
    // The quaternion is normalised.
    sim3(const Eigen::Quaterniond& q, const Eigen::Vector3d& t, double s);
    // The rotation matrix is turned into a unit quaternion.
    sim3(const Eigen::Matrix3d& R, const Eigen::Vector3d& t, double s);

    const Eigen::Quaterniond& rotation() const { return rotation_; }
    const Eigen::Vector3d& translation() const { return translation_; }
    double scale() const { return scale_; }
    Eigen::Quaterniond& rotation() { return rotation_; }
    Eigen::Vector3d& translation() { return translation_; }
    double& scale() { return scale_; }

    sim3 operator*(const sim3& other) const;
    sim3& operator*=(const sim3& other);
    sim3 inverse() const;

    // s R x + t.
    Eigen::Vector3d map(const Eigen::Vector3d& x) const;

    static sim3 exp(const vector7& update);
    vector7 log() const;

    // Ad with S exp(xi) S^-1 = exp(Ad xi): [R 0 0; [t]x R  s R  -t; 0 0 1] in (omega, upsilon,
    // sigma) order.
    matrix7 adjoint() const;
    // The inverse of the left Jacobian of exp at xi: log(exp(delta) exp(xi)) = xi + J^-1 delta
    // to first order in delta, so that d log(exp(delta) S) / d delta = J^-1(log S).
    static matrix7 left_jacobian_inverse(const vector7& xi);

    // [s R, t; 0 0 0 1].
    Eigen::Matrix4d to_homogeneous_matrix() const;

private:
    Eigen::Quaterniond rotation_;
    Eigen::Vector3d translation_;
    double scale_;

public:
    EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};

}  // namespace util
}  // namespace kestrel

#endif  // KESTREL_UTIL_SIM3_H
