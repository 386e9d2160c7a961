/*
 * Implements rigid motions as a unit quaternion plus a translation, with the maps to and from
 * their tangent vectors. exp() and log() build on rotation_exp() and rotation_log() for the
 * rotation and apply the matrix V or its inverse to the translation part. Operations that set or
 * multiply the rotation end in normalize_rotation(), which keeps the quaternion at unit length
 * with a non-negative real part; inverse() relies on that length.
 */
#include "kestrel/util/se3quat.h"

#include <cmath>

namespace kestrel {
namespace util {

namespace {

// Below this angle (radians) the closed forms lose precision and their series are used.
constexpr double small_angle = 1e-4;

}  // namespace

// For v = (1, 2, 3) the rows are (0, -3, 2), (3, 0, -1) and (-2, 1, 0).
Eigen::Matrix3d skew(const Eigen::Vector3d& v) {
    Eigen::Matrix3d m;
    m << 0.0, -v(2), v(1), v(2), 0.0, -v(0), -v(1), v(0), 0.0;
    return m;
}

Eigen::Quaterniond rotation_exp(const Eigen::Vector3d& omega) {
    const double theta_sq = omega.squaredNorm();
    const double theta = std::sqrt(theta_sq);
    // q = (cos(th/2), sin(th/2)/th * omega)
    double real;
    double imag_factor;
    // The series also covers a zero vector, where the closed form would divide 0 by 0; it gives
    // the identity.
    if (theta < small_angle) {
        real = 1.0 - theta_sq / 8.0;
        imag_factor = 0.5 - theta_sq / 48.0;
    } else {
        real = std::cos(0.5 * theta);
        imag_factor = std::sin(0.5 * theta) / theta;
    }
    Eigen::Quaterniond q(real, imag_factor * omega(0), imag_factor * omega(1),
                         imag_factor * omega(2));
    q.normalize();
    return q;
}

Eigen::Vector3d rotation_log(const Eigen::Quaterniond& q_in) {
    Eigen::Quaterniond q = q_in.normalized();
    // q and -q are the same rotation; the one with w >= 0 gives an angle in [0, pi].
    if (q.w() < 0.0) {
        q.coeffs() = -q.coeffs();
    }
    const Eigen::Vector3d v = q.vec();
    const double v_norm = v.norm();
    const double w = q.w();
    // theta = 2 atan2(|v|, w); omega = theta / |v| * v.
    double factor;
    // |v| is sin(th/2), about th/2 here, so halving the threshold switches at the same rotation
    // angle as rotation_exp().
    if (v_norm < 0.5 * small_angle) {
        // 2 atan(x) / x with x = |v| / w, w close to 1.
        factor = 2.0 / w * (1.0 - v_norm * v_norm / (3.0 * w * w));
    } else {
        factor = 2.0 * std::atan2(v_norm, w) / v_norm;
    }
    return factor * v;
}

se3quat::se3quat()
    : rotation_(Eigen::Quaterniond::Identity()), translation_(Eigen::Vector3d::Zero()) {}

se3quat::se3quat(const Eigen::Quaterniond& q, const Eigen::Vector3d& t)
    : rotation_(q), translation_(t) {
    normalize_rotation();
}

se3quat::se3quat(const Eigen::Matrix3d& R, const Eigen::Vector3d& t)
    : rotation_(R), translation_(t) {
    normalize_rotation();
}

void se3quat::set_rotation(const Eigen::Quaterniond& q) {
    rotation_ = q;
    normalize_rotation();
}

se3quat se3quat::operator*(const se3quat& other) const {
    se3quat result(*this);
    result *= other;
    return result;
}

se3quat& se3quat::operator*=(const se3quat& other) {
    // The translation must be updated first, because it needs the rotation from before the
    // product. If this turns 90 degrees about z and shifts by (1, 0, 0), and other shifts by (1,
    // 0, 0), the result shifts by (1, 1, 0).
    translation_ += rotation_ * other.translation_;
    rotation_ = rotation_ * other.rotation_;
    normalize_rotation();
    return *this;
}

se3quat se3quat::inverse() const {
    se3quat result;
    // The conjugate is the inverse only for a unit quaternion. The next line uses this inverted
    // rotation to form -R^T t.
    result.rotation_ = rotation_.conjugate();
    result.translation_ = -(result.rotation_ * translation_);
    return result;
}

// The translation is V upsilon, not upsilon itself, unless the rotation leaves it unchanged. For
// omega = (0, 0, pi/2) and upsilon = (1, 0, 0) it is about (0.637, 0.637, 0).
se3quat se3quat::exp(const vector6& update) {
    const Eigen::Vector3d omega = update.head<3>();
    const Eigen::Vector3d upsilon = update.tail<3>();
    const double theta_sq = omega.squaredNorm();
    const double theta = std::sqrt(theta_sq);
    const Eigen::Matrix3d Omega = skew(omega);
    const Eigen::Matrix3d Omega_sq = Omega * Omega;

    // V = I + a [omega]x + b [omega]x^2
    double a;
    double b;
    if (theta < small_angle) {
        a = 0.5 - theta_sq / 24.0;
        b = 1.0 / 6.0 - theta_sq / 120.0;
    } else {
        // 1 - cos th is written as 2 sin^2(th/2), which avoids subtracting two nearly equal
        // numbers at small angles.
        const double half_sin = std::sin(0.5 * theta);
        a = 2.0 * half_sin * half_sin / theta_sq;
        b = (theta - std::sin(theta)) / (theta_sq * theta);
    }
    const Eigen::Matrix3d V = Eigen::Matrix3d::Identity() + a * Omega + b * Omega_sq;
    return se3quat(rotation_exp(omega), V * upsilon);
}

se3quat::vector6 se3quat::log() const {
    const Eigen::Vector3d omega = rotation_log(rotation_);
    const double theta_sq = omega.squaredNorm();
    const double theta = std::sqrt(theta_sq);
    const Eigen::Matrix3d Omega = skew(omega);

    // V^-1 = I - 1/2 [omega]x + c [omega]x^2, c = (1 - th sin th / (2 (1 - cos th))) / th^2
    double c;
    // At zero angle the closed form is 0/0 while the series gives 1/12. Near pi the tangent grows
    // without bound and c tends to 1/pi^2.
    if (theta < small_angle) {
        c = 1.0 / 12.0 + theta_sq / 720.0;
    } else {
        // th sin th / (2 (1 - cos th)) = (th / 2) cot(th / 2)
        c = (1.0 - 0.5 * theta / std::tan(0.5 * theta)) / theta_sq;
    }
    const Eigen::Matrix3d V_inv = Eigen::Matrix3d::Identity() - 0.5 * Omega + c * Omega * Omega;

    vector6 result;
    result.head<3>() = omega;
    result.tail<3>() = V_inv * translation_;
    return result;
}

Eigen::Matrix4d se3quat::to_homogeneous_matrix() const {
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.block<3, 3>(0, 0) = rotation_.toRotationMatrix();
    m.block<3, 1>(0, 3) = translation_;
    return m;
}

se3quat::vector7 se3quat::to_vector() const {
    vector7 v;
    v.head<3>() = translation_;
    // Eigen's coeffs() are ordered x, y, z, w.
    v.tail<4>() = rotation_.coeffs();
    return v;
}

se3quat se3quat::from_vector(const vector7& v) {
    // Eigen's constructor takes w first, so the last entry of the vector leads.
    const Eigen::Quaterniond q(v(6), v(3), v(4), v(5));
    return se3quat(q, v.head<3>());
}

void se3quat::normalize_rotation() {
    // Negating all four coefficients keeps the rotation and settles which of the two equivalent
    // quaternions is stored.
    if (rotation_.w() < 0.0) {
        rotation_.coeffs() = -rotation_.coeffs();
    }
    rotation_.normalize();
}

}  // namespace util
}  // namespace kestrel
