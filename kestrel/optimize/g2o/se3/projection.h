#ifndef KESTREL_OPTIMIZE_G2O_SE3_PROJECTION_H
#define KESTREL_OPTIMIZE_G2O_SE3_PROJECTION_H

#include <Eigen/Core>

namespace kestrel {
namespace camera {
class base;
}  // namespace camera

namespace optimize {
namespace g2o {
namespace se3 {

// The image projections pi of a camera-frame point p_c = (x, y, z) that the reprojection edges
// share, their derivatives d pi / d p_c, and the Jacobian of an error measurement - pi(p_c) with
// respect to a left-multiplied pose increment delta = (omega, upsilon).

// (fx x / z + cx, fy y / z + cy). Inline, as the solvers evaluate it for every edge.
inline Eigen::Vector2d project_perspective(const Eigen::Vector3d& pos_c, const double fx,
                                           const double fy, const double cx, const double cy) {
    const double z_inv = 1.0 / pos_c(2);
    return {fx * pos_c(0) * z_inv + cx, fy * pos_c(1) * z_inv + cy};
}

inline Eigen::Matrix<double, 2, 3> perspective_derivative(const Eigen::Vector3d& pos_c,
                                                          const double fx, const double fy) {
    const double z_inv = 1.0 / pos_c(2);
    const double z_inv_sq = z_inv * z_inv;
    Eigen::Matrix<double, 2, 3> d;
    d << fx * z_inv, 0.0, -fx * pos_c(0) * z_inv_sq, 0.0, fy * z_inv, -fy * pos_c(1) * z_inv_sq;
    return d;
}

// (u, v, u - focal_x_baseline / z) with (u, v) the perspective projection.
Eigen::Vector3d project_stereo(const Eigen::Vector3d& pos_c, double fx, double fy, double cx,
                               double cy, double focal_x_baseline);
Eigen::Matrix3d stereo_derivative(const Eigen::Vector3d& pos_c, double fx, double fy,
                                  double focal_x_baseline);

// (cols (0.5 + atan2(x, z) / 2 pi), rows (0.5 + asin(y / |p_c|) / pi))
Eigen::Vector2d project_equirectangular(const Eigen::Vector3d& pos_c, double cols, double rows);
Eigen::Matrix<double, 2, 3> equirectangular_derivative(const Eigen::Vector3d& pos_c, double cols,
                                                       double rows);

// d p_c / d delta = [-[p_c]x | I], so the error's Jacobian is -(d pi / d p_c) [-[p_c]x | I] =
// [(d pi / d p_c) [p_c]x | -(d pi / d p_c)]: the pose Jacobian of every se3 edge. Row r of
// (d pi / d p_c) [p_c]x is (d_r x p_c)^T, d_r the row r of d pi / d p_c. Inline and written out,
// as the solvers evaluate it for every edge.
template <int D, typename Jacobian>
inline void pose_jacobian(const Eigen::Matrix<double, D, 3>& d_proj, const Eigen::Vector3d& pos_c,
                          Jacobian& jacobian) {
    const double x = pos_c(0);
    const double y = pos_c(1);
    const double z = pos_c(2);
    for (int r = 0; r < D; ++r) {
        const double d_x = d_proj(r, 0);
        const double d_y = d_proj(r, 1);
        const double d_z = d_proj(r, 2);
        jacobian(r, 0) = d_y * z - d_z * y;
        jacobian(r, 1) = d_z * x - d_x * z;
        jacobian(r, 2) = d_x * y - d_y * x;
        jacobian(r, 3) = -d_x;
        jacobian(r, 4) = -d_y;
        jacobian(r, 5) = -d_z;
    }
}

// The camera models of the se3 edges, each with its parameters: `project` is pi, `derivative`
// is d pi / d p_c, and `set_camera` takes the parameters of a camera of that model.

// Monocular pinhole: pi(p_c) = (fx x / z + cx, fy y / z + cy).
struct mono_perspective_projection {
    static constexpr int error_dimension = 2;
    using measurement_vector = Eigen::Vector2d;

    Eigen::Vector2d project(const Eigen::Vector3d& pos_c) const {
        return project_perspective(pos_c, fx, fy, cx, cy);
    }
    Eigen::Matrix<double, 2, 3> derivative(const Eigen::Vector3d& pos_c) const {
        return perspective_derivative(pos_c, fx, fy);
    }
    // Raises std::invalid_argument for a camera model without pinhole intrinsics.
    void set_camera(const camera::base* camera);

    double fx = 0.0;
    double fy = 0.0;
    double cx = 0.0;
    double cy = 0.0;
};

// Stereo pinhole: pi(p_c) = (u, v, u - focal_x_baseline / z), (u, v) the monocular projection.
struct stereo_perspective_projection {
    static constexpr int error_dimension = 3;
    using measurement_vector = Eigen::Vector3d;

    Eigen::Vector3d project(const Eigen::Vector3d& pos_c) const;
    Eigen::Matrix3d derivative(const Eigen::Vector3d& pos_c) const;
    // Raises std::invalid_argument for a camera model without pinhole intrinsics.
    void set_camera(const camera::base* camera);

    double fx = 0.0;
    double fy = 0.0;
    double cx = 0.0;
    double cy = 0.0;
    double focal_x_baseline = 0.0;
};

// Equirectangular image of cols x rows: pi(p_c) = (cols (0.5 + atan2(x, z) / 2 pi),
// rows (0.5 + asin(y / |p_c|) / pi)).
struct equirectangular_projection {
    static constexpr int error_dimension = 2;
    using measurement_vector = Eigen::Vector2d;

    Eigen::Vector2d project(const Eigen::Vector3d& pos_c) const;
    Eigen::Matrix<double, 2, 3> derivative(const Eigen::Vector3d& pos_c) const;
    void set_camera(const camera::base* camera);

    double cols = 0.0;
    double rows = 0.0;
};

}  // namespace se3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_SE3_PROJECTION_H
