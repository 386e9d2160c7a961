/*
 * Projects camera-space points to distorted pixels and writes the same camera parameters out as a
 * YAML configuration, so that a reader of the file can reproduce the projection.
 */
#include "tools/render_sequence/pinhole_camera.h"

#include <fmt/format.h>

namespace kestrel {
namespace tools {

// Exact comparison with zero is intended: zero is the default of each coefficient, and with all
// five at zero project reduces to the plain pinhole.
bool pinhole_camera::has_distortion() const {
    return k1 != 0.0 || k2 != 0.0 || p1 != 0.0 || p2 != 0.0 || k3 != 0.0;
}

Eigen::Vector2d pinhole_camera::project(const Eigen::Vector3d& point) const {
    const double x = point.x() / point.z();
    const double y = point.y() / point.z();
    const double r2 = x * x + y * y;
    // The nested form of 1 + k1 r^2 + k2 r^4 + k3 r^6. With x = 0.1, y = 0 and only k1 = 0.1 set,
    // r2 is 0.01 and radial 1.001; at fx = 500 and cx = 319.5 the column becomes 369.55 instead of
    // 369.5.
    const double radial = 1.0 + r2 * (k1 + r2 * (k2 + r2 * k3));
    const double xd = x * radial + 2.0 * p1 * x * y + p2 * (r2 + 2.0 * x * x);
    const double yd = y * radial + p1 * (r2 + 2.0 * y * y) + 2.0 * p2 * x * y;
    return {fx * xd + cx, fy * yd + cy};
}

std::string camera_config_yaml(const pinhole_camera& camera, const std::string& name) {
    // Seventeen significant digits let a double be read back unchanged. The placeholders are
    // filled by position, so a new line in the text needs its argument at the same place in the
    // list.
    return fmt::format(
        "# Synthetic monocular sequence rendered by render_sequence.\n"
        "\n"
        "Camera.name: \"{}\"\n"
        "Camera.setup: \"monocular\"\n"
        "Camera.model: \"perspective\"\n"
        "\n"
        "Camera.fx: {:.17g}\n"
        "Camera.fy: {:.17g}\n"
        "Camera.cx: {:.17g}\n"
        "Camera.cy: {:.17g}\n"
        "\n"
        "Camera.k1: {:.17g}\n"
        "Camera.k2: {:.17g}\n"
        "Camera.p1: {:.17g}\n"
        "Camera.p2: {:.17g}\n"
        "Camera.k3: {:.17g}\n"
        "\n"
        "Camera.fps: {:.17g}\n"
        "Camera.cols: {}\n"
        "Camera.rows: {}\n"
        "\n"
        "Camera.color_order: \"BGR\"\n"
        "\n"
        "Feature.max_num_keypoints: 1000\n"
        "Feature.scale_factor: 1.2\n"
        "Feature.num_levels: 8\n"
        "Feature.ini_fast_threshold: 20\n"
        "Feature.min_fast_threshold: 7\n"
        "\n"
        "Initializer.num_ransac_iterations: 100\n"
        "Initializer.num_min_triangulated_pts: 50\n"
        "Initializer.parallax_deg_threshold: 1.0\n"
        "Initializer.reprojection_error_threshold: 4.0\n"
        "Initializer.num_ba_iterations: 20\n"
        "Initializer.scaling_factor: 1.0\n",
        name, camera.fx, camera.fy, camera.cx, camera.cy, camera.k1, camera.k2, camera.p1,
        camera.p2, camera.k3, camera.fps, camera.cols, camera.rows);
}

}  // namespace tools
}  // namespace kestrel
