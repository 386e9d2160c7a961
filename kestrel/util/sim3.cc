#include "kestrel/util/sim3.h"

#include <cmath>

#include <Eigen/LU>

#include "kestrel/util/se3quat.h"

namespace kestrel {
namespace util {

namespace {

// Below these magnitudes the closed forms lose precision and their series are used.
constexpr double small_angle = 1e-4;
constexpr double small_sigma = 1e-3;

// The matrix W(omega, sigma) = c I + a [omega]x + b [omega]x^2 that maps upsilon to the
// translation of exp(omega, upsilon, sigma):
//   c = integral of e^(sigma tau),  a = integral of e^(sigma tau) sin(tau th) / th,
//   b = integral of e^(sigma tau) (1 - cos(tau th)) / th^2,  tau over [0, 1].
Eigen::Matrix3d translation_jacobian(const Eigen::Vector3d& omega, const double sigma) {
    const double theta_sq = omega.squaredNorm();
    const double theta = std::sqrt(theta_sq);
    const Eigen::Matrix3d Omega = skew(omega);

    const double c = (sigma == 0.0) ? 1.0 : std::expm1(sigma) / sigma;
    double a;
    double b;
    if (theta < small_angle) {
        // a -> integral of tau e^(sigma tau), b -> integral of tau^2 / 2 e^(sigma tau).
        if (std::abs(sigma) < small_sigma) {
            const double sigma_sq = sigma * sigma;
            a = 0.5 + sigma / 3.0 + sigma_sq / 8.0 + sigma_sq * sigma / 30.0;
            b = 1.0 / 6.0 + sigma / 8.0 + sigma_sq / 20.0 + sigma_sq * sigma / 72.0;
        } else {
            const double s = std::exp(sigma);
            a = (sigma * s - std::expm1(sigma)) / (sigma * sigma);
            b = ((0.5 * sigma * sigma - sigma) * s + std::expm1(sigma)) / (sigma * sigma * sigma);
        }
    } else {
        const double s = std::exp(sigma);
        const double sin_t = std::sin(theta);
        const double cos_t = std::cos(theta);
        const double denom = theta_sq + sigma * sigma;
        // Real and imaginary parts of (e^(sigma + i th) - 1) / (sigma + i th).
        // s cos th - 1 without the cancellation of small angles and scales.
        const double half_sin = std::sin(0.5 * theta);
        const double s_cos_minus_1 = std::expm1(sigma) * cos_t - 2.0 * half_sin * half_sin;
        const double int_cos = (sigma * s_cos_minus_1 + theta * s * sin_t) / denom;
        const double int_sin = (sigma * s * sin_t - theta * s_cos_minus_1) / denom;
        a = int_sin / theta;
        b = (c - int_cos) / theta_sq;
    }
    return c * Eigen::Matrix3d::Identity() + a * Omega + b * Omega * Omega;
}

// The inverse of the SO(3) left Jacobian I + (1 - cos th) / th^2 W + (th - sin th) / th^3 W^2,
// W = [omega]x: I - W / 2 + (1 / th^2 - (1 + cos th) / (2 th sin th)) W^2.
Eigen::Matrix3d rotation_left_jacobian_inverse(const Eigen::Vector3d& omega) {
    const double theta_sq = omega.squaredNorm();
    const Eigen::Matrix3d Omega = skew(omega);
    double b;
    if (theta_sq < small_angle * small_angle) {
        b = 1.0 / 12.0 + theta_sq / 720.0;
    } else {
        const double theta = std::sqrt(theta_sq);
        b = 1.0 / theta_sq - (1.0 + std::cos(theta)) / (2.0 * theta * std::sin(theta));
    }
    return Eigen::Matrix3d::Identity() - 0.5 * Omega + b * Omega * Omega;
}

// Number of terms after which the series of the translation blocks below stop at the latest.
constexpr int max_series_terms = 60;

}  // namespace

sim3::sim3()
    : rotation_(Eigen::Quaterniond::Identity()),
      translation_(Eigen::Vector3d::Zero()),
      scale_(1.0) {}

sim3::sim3(const Eigen::Quaterniond& q, const Eigen::Vector3d& t, const double s)
    : rotation_(q.normalized()), translation_(t), scale_(s) {}

sim3::sim3(const Eigen::Matrix3d& R, const Eigen::Vector3d& t, const double s)
    : rotation_(Eigen::Quaterniond(R).normalized()), translation_(t), scale_(s) {}

sim3 sim3::operator*(const sim3& other) const {
    sim3 result(*this);
    result *= other;
    return result;
}

sim3& sim3::operator*=(const sim3& other) {
    translation_ += scale_ * (rotation_ * other.translation_);
    rotation_ = (rotation_ * other.rotation_).normalized();
    scale_ *= other.scale_;
    return *this;
}

sim3 sim3::inverse() const {
    sim3 result;
    result.rotation_ = rotation_.conjugate();
    result.scale_ = 1.0 / scale_;
    result.translation_ = -result.scale_ * (result.rotation_ * translation_);
    return result;
}

Eigen::Vector3d sim3::map(const Eigen::Vector3d& x) const {
    return scale_ * (rotation_ * x) + translation_;
}

sim3 sim3::exp(const vector7& update) {
    const Eigen::Vector3d omega = update.head<3>();
    const Eigen::Vector3d upsilon = update.segment<3>(3);
    const double sigma = update(6);
    const Eigen::Matrix3d W = translation_jacobian(omega, sigma);
    return sim3(rotation_exp(omega), W * upsilon, std::exp(sigma));
}

sim3::vector7 sim3::log() const {
    const Eigen::Vector3d omega = rotation_log(rotation_);
    const double sigma = std::log(scale_);
    const Eigen::Matrix3d W = translation_jacobian(omega, sigma);

    vector7 result;
    result.head<3>() = omega;
    result.segment<3>(3) = W.partialPivLu().solve(translation_);
    result(6) = sigma;
    return result;
}

sim3::matrix7 sim3::adjoint() const {
    const Eigen::Matrix3d R = rotation_.toRotationMatrix();
    matrix7 ad = matrix7::Zero();
    ad.block<3, 3>(0, 0) = R;
    ad.block<3, 3>(3, 0) = skew(translation_) * R;
    ad.block<3, 3>(3, 3) = scale_ * R;
    ad.block<3, 1>(3, 6) = -translation_;
    ad(6, 6) = 1.0;
    return ad;
}

sim3::matrix7 sim3::left_jacobian_inverse(const vector7& xi) {
    // The left Jacobian is J = sum ad(xi)^n / (n + 1)! with, in (omega, upsilon, sigma) order,
    // ad(xi) = [O 0 0; [upsilon]x  O + sigma I  -upsilon; 0 0 0], O = [omega]x. It is block lower
    // triangular, J = [A 0 0; Q W q; 0 0 1] with A the SO(3) left Jacobian and W the matrix of
    // exp's translation, so J^-1 = [A^-1 0 0; -W^-1 Q A^-1  W^-1  -W^-1 q; 0 0 1]. The lower
    // blocks of ad^n follow X_1 = [upsilon]x, X_(n+1) = [upsilon]x O^n + (O + sigma I) X_n and
    // y_n = -(O + sigma I)^(n-1) upsilon; their series converge like |xi|^n / n! and are summed
    // until a term no longer changes the sum.
    const Eigen::Vector3d omega = xi.head<3>();
    const Eigen::Vector3d upsilon = xi.segment<3>(3);
    const double sigma = xi(6);
    const Eigen::Matrix3d Omega = skew(omega);
    const Eigen::Matrix3d Upsilon = skew(upsilon);
    const Eigen::Matrix3d Omega_sigma = Omega + sigma * Eigen::Matrix3d::Identity();

    Eigen::Matrix3d X = Upsilon;
    Eigen::Vector3d y = -upsilon;
    Eigen::Matrix3d Omega_pow = Omega;
    double inv_factorial = 0.5;
    Eigen::Matrix3d Q = inv_factorial * X;
    Eigen::Vector3d q = inv_factorial * y;
    for (int n = 2; n < max_series_terms; ++n) {
        X = Upsilon * Omega_pow + Omega_sigma * X;
        y = Omega_sigma * y;
        Omega_pow = Omega_pow * Omega;
        inv_factorial /= static_cast<double>(n + 1);
        const Eigen::Matrix3d Q_term = inv_factorial * X;
        const Eigen::Vector3d q_term = inv_factorial * y;
        Q += Q_term;
        q += q_term;
        if (Q_term.lpNorm<Eigen::Infinity>() <= 1e-17 * Q.lpNorm<Eigen::Infinity>() &&
            q_term.lpNorm<Eigen::Infinity>() <= 1e-17 * q.lpNorm<Eigen::Infinity>()) {
            break;
        }
    }

    const Eigen::Matrix3d A_inv = rotation_left_jacobian_inverse(omega);
    const Eigen::Matrix3d W_inv = translation_jacobian(omega, sigma).inverse();
    matrix7 j_inv = matrix7::Zero();
    j_inv.block<3, 3>(0, 0) = A_inv;
    j_inv.block<3, 3>(3, 0) = -W_inv * Q * A_inv;
    j_inv.block<3, 3>(3, 3) = W_inv;
    j_inv.block<3, 1>(3, 6) = -W_inv * q;
    j_inv(6, 6) = 1.0;
    return j_inv;
}

Eigen::Matrix4d sim3::to_homogeneous_matrix() const {
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.block<3, 3>(0, 0) = scale_ * rotation_.toRotationMatrix();
    m.block<3, 1>(0, 3) = translation_;
    return m;
}

}  // namespace util
}  // namespace kestrel
