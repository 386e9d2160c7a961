#ifndef KESTREL_UTIL_SE3QUAT_H
#define KESTREL_UTIL_SE3QUAT_H

#include <Eigen/Core>
#include <Eigen/Geometry>

namespace kestrel {
namespace util {

// The skew-symmetric matrix [v]x with [v]x * w = v x w.
Eigen::Matrix3d skew(const Eigen::Vector3d& v);

// The rotation exp([omega]x) as a unit quaternion, with a series for small angles.
Eigen::Quaterniond rotation_exp(const Eigen::Vector3d& omega);

// The rotation vector omega with exp([omega]x) = q, |omega| in [0, pi], with a series for small
// angles.
Eigen::Vector3d rotation_log(const Eigen::Quaterniond& q);

// A rigid motion x -> R x + t, held as a unit quaternion and a translation. Its tangent vector is
// (omega, upsilon), rotation first: exp(omega, upsilon) = [exp([omega]x), V(omega) upsilon; 0 1]
// with V = I + (1 - cos th) / th^2 [omega]x + (th - sin th) / th^3 [omega]x^2, th = |omega|.
class se3quat {
public:
    using vector6 = Eigen::Matrix<double, 6, 1>;
    using vector7 = Eigen::Matrix<double, 7, 1>;

    // The identity.
    se3quat();
    // The quaternion is normalised.
    se3quat(const Eigen::Quaterniond& q, const Eigen::Vector3d& t);
    // The rotation matrix is turned into a unit quaternion.
    se3quat(const Eigen::Matrix3d& R, const Eigen::Vector3d& t);

    const Eigen::Quaterniond& rotation() const { return rotation_; }
    const Eigen::Vector3d& translation() const { return translation_; }
    void set_rotation(const Eigen::Quaterniond& q);
    void set_translation(const Eigen::Vector3d& t) { translation_ = t; }

    se3quat operator*(const se3quat& other) const;
    se3quat& operator*=(const se3quat& other);
    se3quat inverse() const;

    // R x + t.
    Eigen::Vector3d map(const Eigen::Vector3d& x) const { return rotation_ * x + translation_; }

    static se3quat exp(const vector6& update);
    vector6 log() const;

    Eigen::Matrix4d to_homogeneous_matrix() const;

    // (tx, ty, tz, qx, qy, qz, qw), the order of the stream forms.
    vector7 to_vector() const;
    static se3quat from_vector(const vector7& v);

    // Restores a unit quaternion with non-negative real part after many products.
    void normalize_rotation();

private:
    Eigen::Quaterniond rotation_;
    Eigen::Vector3d translation_;

public:
    EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};

}  // namespace util
}  // namespace kestrel

#endif  // KESTREL_UTIL_SE3QUAT_H
