/*
 * Undistorts keypoints of a wide-angle lens through OpenCV and works out which rectangle of the
 * undistorted plane the image covers. Construction has a fixed order: pinhole_model stores the
 * intrinsics and camera matrices, the constructor body adds the coefficients and validates them,
 * and the bounds come last because they are found by undistorting points of the image border. The
 * inherited reprojection methods later use those stored bounds.
 */
#include "kestrel/camera/fisheye.h"

#include <cmath>
#include <iostream>

#include <spdlog/spdlog.h>
#include <opencv2/calib3d.hpp>

#include "kestrel/camera/keypoint_undistortion.h"
#include "kestrel/util/yaml_value.h"

namespace kestrel {
namespace camera {

// The YAML values in the order in which they are read, so that the first missing key is the
// one reported.
struct fisheye::yaml_values {
    explicit yaml_values(const YAML::Node& yaml_node)
        : color_order(base::read_color_order(yaml_node)),
          setup_type(base::read_setup_type(yaml_node)),
          name(util::read_required<std::string>(yaml_node, "Camera.name")),
          focal_x_baseline(pinhole_projection::read_focal_x_baseline(yaml_node)),
          k4(util::read_required<double>(yaml_node, "Camera.k4")),
          k3(util::read_required<double>(yaml_node, "Camera.k3")),
          k2(util::read_required<double>(yaml_node, "Camera.k2")),
          k1(util::read_required<double>(yaml_node, "Camera.k1")),
          intrinsics(yaml_node) {}

    camera::color_order color_order;
    camera::setup_type setup_type;
    std::string name;
    double focal_x_baseline;
    // Declared from k4 down to k1 because declaration order decides which key is read first. The
    // delegating constructor passes each value by name, so the reversed order goes no further than
    // this struct.
    double k4, k3, k2, k1;
    pinhole_projection::yaml_intrinsics intrinsics;
};

fisheye::fisheye(const std::string& name, const camera::setup_type setup_type,
                 const camera::color_order color_order, const unsigned int cols,
                 const unsigned int rows, const double fps, const double fx, const double fy,
                 const double cx, const double cy, const double k1, const double k2,
                 const double k3, const double k4, const double focal_x_baseline)
    : pinhole_model(name, setup_type, camera::model_type::Fisheye, color_order, cols, rows, fps, fx,
                    fy, cx, cy, focal_x_baseline),
      k1(k1),
      k2(k2),
      k3(k3),
      k4(k4) {
    spdlog::debug("CONSTRUCT: camera::fisheye");

    distortion_cv = (cv::Mat_<float>(4, 1) << k1, k2, k3, k4);
    distortion << k1, k2, k3, k4;
    // Validation comes before the bounds, which divide by fx and fy and hand the coefficients to
    // OpenCV.
    pinhole_projection::validate(
        fx, fy, cx, cy,
        {{"Camera.k1", k1}, {"Camera.k2", k2}, {"Camera.k3", k3}, {"Camera.k4", k4}});

    // Must stay last in the body: undistort_keypoints reads camera_matrix_cv and distortion_cv, so
    // both have to be filled by now.
    set_image_bounds(compute_image_bounds());
}

fisheye::fisheye(const yaml_values& values)
    : fisheye(values.name, values.setup_type, values.color_order, values.intrinsics.cols,
              values.intrinsics.rows, values.intrinsics.fps, values.intrinsics.fx,
              values.intrinsics.fy, values.intrinsics.cx, values.intrinsics.cy, values.k1,
              values.k2, values.k3, values.k4, values.focal_x_baseline) {}

fisheye::fisheye(const YAML::Node& yaml_node) : fisheye(yaml_values(yaml_node)) {}

fisheye::~fisheye() { spdlog::debug("DESTRUCT: camera::fisheye"); }

void fisheye::print_parameters() const {
    print_common_parameters();
    std::cout << "  - fx: " << fx << std::endl;
    std::cout << "  - fy: " << fy << std::endl;
    std::cout << "  - cx: " << cx << std::endl;
    std::cout << "  - cy: " << cy << std::endl;
    std::cout << "  - k1: " << k1 << std::endl;
    std::cout << "  - k2: " << k2 << std::endl;
    std::cout << "  - k3: " << k3 << std::endl;
    std::cout << "  - k4: " << k4 << std::endl;
    // The limits are in undistorted pixels, so they can be negative or exceed cols and rows.
    std::cout << "  - min x: " << image_bounds.min_x << std::endl;
    std::cout << "  - max x: " << image_bounds.max_x << std::endl;
    std::cout << "  - min y: " << image_bounds.min_y << std::endl;
    std::cout << "  - max y: " << image_bounds.max_y << std::endl;
}

camera::image_bounds fisheye::compute_image_bounds() const {
    spdlog::debug("compute image bounds");

    if (k1 == 0 && k2 == 0 && k3 == 0 && k4 == 0) {
        return camera::image_bounds(0.0f, cols, 0.0f, rows);
    }

    // Distance of the top-left corner from the principal point on the normalised plane.
    const double corner_x = (0.0 - cx) / fx;
    const double corner_y = (0.0 - cy) / fy;
    // With cx = 320, cy = 240 and fx = fy = 250 the corner is (-1.28, -0.96) and r is 1.6, just
    // above pi / 2, so the edge points are used. With fx = fy = 400 it is (-0.8, -0.6), r is 1.0
    // and the corners are used.
    const double r = std::sqrt(corner_x * corner_x + corner_y * corner_y);

    // The pinhole positions of a ray 85 degrees off the axis (f / tan 5 degrees): no bound lies
    // beyond them, nor on the wrong side of the principal point, where a lens folded over or
    // OpenCV gave up undistorting. A NaN position fails the test as well.
    const double tan_5_deg = std::tan(0.08726646259971647);
    // For fx = 250 this is about 2857.5 pixels, so with cx = 320 the x limits are about -2537.5
    // and 3177.5.
    const auto half_width = static_cast<float>(fx / tan_5_deg);
    const auto half_height = static_cast<float>(fy / tan_5_deg);
    const auto x_low = static_cast<float>(cx - half_width);
    const auto x_high = static_cast<float>(cx + half_width);
    const auto y_low = static_cast<float>(cy - half_height);
    const auto y_high = static_cast<float>(cy + half_height);
    const auto bounded = [this, x_low, x_high, y_low, y_high](const float left, const float right,
                                                              const float top, const float bottom) {
        // Each side is judged on its own and falls back to its limit. With the x limits above, a
        // left value of -900 is kept, while -4000 (too far out), 400 (right of cx) and NaN all
        // become -2537.5. The comparisons are written so that NaN makes them false; testing for
        // the bad case instead would let it through.
        return camera::image_bounds((x_low <= left && left <= cx) ? left : x_low,
                                    (cx <= right && right <= x_high) ? right : x_high,
                                    (y_low <= top && top <= cy) ? top : y_low,
                                    (cy <= bottom && bottom <= y_high) ? bottom : y_high);
    };

    // While the coefficients are zero, the normalised radius in this lens model equals the ray's
    // angle in radians, which is why r is compared with pi / 2.
    if (r > M_PI / 2.0) {
        // The corners lie beyond 90 degrees, where a pinhole has no image: take the points where
        // the principal axes meet the image edges.
        const std::vector<cv::KeyPoint> edge_points = {
            cv::KeyPoint(static_cast<float>(cx), 0.0f, 1.0f),   // top
            cv::KeyPoint(cols, static_cast<float>(cy), 1.0f),   // right
            cv::KeyPoint(0.0f, static_cast<float>(cy), 1.0f),   // left
            cv::KeyPoint(static_cast<float>(cx), rows, 1.0f)};  // bottom
        std::vector<cv::KeyPoint> undist;
        undistort_keypoints(edge_points, undist);
        // The indices follow edge_points (top, right, left, bottom), while bounded takes left,
        // right, top, bottom; reordering either list means changing this line.
        return bounded(undist.at(2).pt.x, undist.at(1).pt.x, undist.at(0).pt.y, undist.at(3).pt.y);
    }

    // The undistorted corners: top-left, top-right, bottom-left, bottom-right.
    const std::vector<cv::KeyPoint> corners = {
        cv::KeyPoint(0.0f, 0.0f, 1.0f), cv::KeyPoint(cols, 0.0f, 1.0f),
        cv::KeyPoint(0.0f, rows, 1.0f), cv::KeyPoint(cols, rows, 1.0f)};
    std::vector<cv::KeyPoint> u;
    undistort_keypoints(corners, u);
    // Each side takes the outermost of its two corners, since undistortion can move them by
    // different amounts: left corners at x = -310 and -295 give -310.
    return bounded(std::min(u.at(0).pt.x, u.at(2).pt.x), std::max(u.at(1).pt.x, u.at(3).pt.x),
                   std::min(u.at(0).pt.y, u.at(1).pt.y), std::max(u.at(2).pt.y, u.at(3).pt.y));
}

void fisheye::undistort_keypoints(const std::vector<cv::KeyPoint>& dist_keypts,
                                  std::vector<cv::KeyPoint>& undist_keypts) const {
    undistort_keypoints_through(
        dist_keypts, undist_keypts, [this](const cv::Mat& points, cv::Mat& undist) {
            // The camera matrix is passed twice: first to turn pixels into normalised coordinates,
            // then as the new projection that turns the result back into pixels. Without the
            // second one the output would stay normalised. The empty matrix between them means no
            // rectifying rotation.
            cv::fisheye::undistortPoints(points, undist, camera_matrix_cv, distortion_cv, cv::Mat(),
                                         camera_matrix_cv);
        });
}

nlohmann::json fisheye::to_json() const {
    nlohmann::json json = common_json();
    json.update({{"fx", fx},
                 {"fy", fy},
                 {"cx", cx},
                 {"cy", cy},
                 {"k1", k1},
                 {"k2", k2},
                 {"k3", k3},
                 {"k4", k4}});
    return json;
}

}  // namespace camera
}  // namespace kestrel
