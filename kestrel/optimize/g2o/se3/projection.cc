/*
 * Computes where a camera-frame point lands in the image, and how that position moves with the
 * point, for the stereo and equirectangular models. Free functions hold the formulas, and the
 * projection structs pass them their stored parameters. Those parameters start at zero, so
 * set_camera has to run before project or derivative gives a meaningful result.
 */
#include "kestrel/optimize/g2o/se3/projection.h"

#include <cmath>

#include "kestrel/camera/base.h"
#include "kestrel/optimize/g2o/se3/perspective_intrinsics.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace se3 {

Eigen::Vector3d project_stereo(const Eigen::Vector3d& pos_c, const double fx, const double fy,
                               const double cx, const double cy, const double focal_x_baseline) {
    const Eigen::Vector2d uv = project_perspective(pos_c, fx, fy, cx, cy);
    // The third component is the x coordinate in the right image: with u = 320, focal_x_baseline =
    // 40 and z = 2 it is 300.
    return {uv(0), uv(1), uv(0) - focal_x_baseline / pos_c(2)};
}

Eigen::Matrix3d stereo_derivative(const Eigen::Vector3d& pos_c, const double fx, const double fy,
                                  const double focal_x_baseline) {
    Eigen::Matrix3d d;
    d.topRows<2>() = perspective_derivative(pos_c, fx, fy);
    // Right x is u minus focal_x_baseline / z, so its row equals that of u except for the z
    // column, where the extra term differentiates to +focal_x_baseline / z^2.
    d.row(2) = d.row(0);
    d(2, 2) += focal_x_baseline / (pos_c(2) * pos_c(2));
    return d;
}

Eigen::Vector2d project_equirectangular(const Eigen::Vector3d& pos_c, const double cols,
                                        const double rows) {
    // atan2 covers the full circle, so points behind the camera project too. (0, 0, 1) lands at
    // the image centre and (1, 0, 0) at three quarters of the width, half the height.
    const double theta = std::atan2(pos_c(0), pos_c(2));
    const double phi = std::asin(pos_c(1) / pos_c.norm());
    return {cols * (0.5 + theta / (2.0 * M_PI)), rows * (0.5 + phi / M_PI)};
}

Eigen::Matrix<double, 2, 3> equirectangular_derivative(const Eigen::Vector3d& pos_c,
                                                       const double cols, const double rows) {
    const double x = pos_c(0);
    const double y = pos_c(1);
    const double z = pos_c(2);
    const double r_sq = x * x + z * z;
    const double r = std::sqrt(r_sq);
    const double rho = pos_c.norm();
    Eigen::Matrix<double, 2, 3> d;
    // The point must lie off the camera's y axis: there r is 0, and both this factor and v_factor
    // divide by zero.
    const double u_factor = cols / (2.0 * M_PI * r_sq);
    // The middle entry is zero because the horizontal angle depends on x and z alone.
    d.row(0) << u_factor * z, 0.0, -u_factor * x;
    const double v_factor = rows / (M_PI * r * rho);
    d.row(1) << -v_factor * x * y / rho, v_factor * (rho - y * y / rho), -v_factor * y * z / rho;
    return d;
}

void mono_perspective_projection::set_camera(const camera::base* camera) {
    const perspective_intrinsics intrinsics = get_perspective_intrinsics(camera);
    fx = intrinsics.fx;
    fy = intrinsics.fy;
    cx = intrinsics.cx;
    cy = intrinsics.cy;
}

Eigen::Vector3d stereo_perspective_projection::project(const Eigen::Vector3d& pos_c) const {
    return project_stereo(pos_c, fx, fy, cx, cy, focal_x_baseline);
}

Eigen::Matrix3d stereo_perspective_projection::derivative(const Eigen::Vector3d& pos_c) const {
    return stereo_derivative(pos_c, fx, fy, focal_x_baseline);
}

void stereo_perspective_projection::set_camera(const camera::base* camera) {
    const perspective_intrinsics intrinsics = get_perspective_intrinsics(camera);
    fx = intrinsics.fx;
    fy = intrinsics.fy;
    cx = intrinsics.cx;
    cy = intrinsics.cy;
    focal_x_baseline = intrinsics.focal_x_baseline;
}

Eigen::Vector2d equirectangular_projection::project(const Eigen::Vector3d& pos_c) const {
    return project_equirectangular(pos_c, cols, rows);
}

Eigen::Matrix<double, 2, 3> equirectangular_projection::derivative(
    const Eigen::Vector3d& pos_c) const {
    return equirectangular_derivative(pos_c, cols, rows);
}

void equirectangular_projection::set_camera(const camera::base* camera) {
    cols = camera->cols;
    rows = camera->rows;
}

}  // namespace se3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
