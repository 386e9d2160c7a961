/*
 * Undistorts keypoints with OpenCV's iterative solver and derives the image bounds from the
 * undistorted corners. The YAML constructor collects its values in yaml_values and delegates to
 * the public constructor, where the base stores the intrinsics and the body stores the
 * coefficients, validates everything and computes the bounds. Bearing conversion and reprojection
 * are inherited and work on undistorted pixels, so raw keypoints have to pass through undistortion
 * first.
 */
#include "kestrel/camera/perspective.h"

#include <iostream>

#include <spdlog/spdlog.h>
#include <opencv2/calib3d.hpp>

#include "kestrel/camera/keypoint_undistortion.h"
#include "kestrel/util/yaml_value.h"

namespace kestrel {
namespace camera {

// The YAML values in the order in which they are read, so that the first missing key is the
// one reported.
struct perspective::yaml_values {
    explicit yaml_values(const YAML::Node& yaml_node)
        : color_order(base::read_color_order(yaml_node)),
          setup_type(base::read_setup_type(yaml_node)),
          name(util::read_required<std::string>(yaml_node, "Camera.name")),
          focal_x_baseline(pinhole_projection::read_focal_x_baseline(yaml_node)),
          k3(util::read_required<double>(yaml_node, "Camera.k3")),
          p2(util::read_required<double>(yaml_node, "Camera.p2")),
          p1(util::read_required<double>(yaml_node, "Camera.p1")),
          k2(util::read_required<double>(yaml_node, "Camera.k2")),
          k1(util::read_required<double>(yaml_node, "Camera.k1")),
          intrinsics(yaml_node) {}

    camera::color_order color_order;
    camera::setup_type setup_type;
    std::string name;
    double focal_x_baseline;
    // This order is the order of the reads: if both Camera.k3 and Camera.k1 are missing, the error
    // names Camera.k3. It differs from the parameter order of the constructor.
    double k3, p2, p1, k2, k1;
    pinhole_projection::yaml_intrinsics intrinsics;
};

perspective::perspective(const std::string& name, const camera::setup_type setup_type,
                         const camera::color_order color_order, const unsigned int cols,
                         const unsigned int rows, const double fps, const double fx,
                         const double fy, const double cx, const double cy, const double k1,
                         const double k2, const double p1, const double p2, const double k3,
                         const double focal_x_baseline)
    : pinhole_model(name, setup_type, camera::model_type::Perspective, color_order, cols, rows, fps,
                    fx, fy, cx, cy, focal_x_baseline),
      k1(k1),
      k2(k2),
      p1(p1),
      p2(p2),
      k3(k3) {
    spdlog::debug("CONSTRUCT: camera::perspective");

    // OpenCV expects exactly this order, with the tangential p1 and p2 before k3. The float copy
    // is the one given to OpenCV; distortion keeps the same values in double precision.
    distortion_cv = (cv::Mat_<float>(5, 1) << k1, k2, p1, p2, k3);
    distortion << k1, k2, p1, p2, k3;
    pinhole_projection::validate(fx, fy, cx, cy,
                                 {{"Camera.k1", k1},
                                  {"Camera.k2", k2},
                                  {"Camera.p1", p1},
                                  {"Camera.p2", p2},
                                  {"Camera.k3", k3}});

    // Calls back into undistort_keypoints, so it needs both the camera matrix from the base and
    // distortion_cv from above.
    set_image_bounds(compute_image_bounds());
}

// From fps onwards the target's parameters are all double, and cols and rows are both unsigned
// int, so two swapped arguments would compile without an error.
perspective::perspective(const yaml_values& values)
    : perspective(values.name, values.setup_type, values.color_order, values.intrinsics.cols,
                  values.intrinsics.rows, values.intrinsics.fps, values.intrinsics.fx,
                  values.intrinsics.fy, values.intrinsics.cx, values.intrinsics.cy, values.k1,
                  values.k2, values.p1, values.p2, values.k3, values.focal_x_baseline) {}

perspective::perspective(const YAML::Node& yaml_node) : perspective(yaml_values(yaml_node)) {}

perspective::~perspective() { spdlog::debug("DESTRUCT: camera::perspective"); }

void perspective::print_parameters() const {
    print_common_parameters();
    std::cout << "  - fx: " << fx << std::endl;
    std::cout << "  - fy: " << fy << std::endl;
    std::cout << "  - cx: " << cx << std::endl;
    std::cout << "  - cy: " << cy << std::endl;
    std::cout << "  - k1: " << k1 << std::endl;
    std::cout << "  - k2: " << k2 << std::endl;
    std::cout << "  - p1: " << p1 << std::endl;
    std::cout << "  - p2: " << p2 << std::endl;
    std::cout << "  - k3: " << k3 << std::endl;
    std::cout << "  - min x: " << image_bounds.min_x << std::endl;
    std::cout << "  - max x: " << image_bounds.max_x << std::endl;
    std::cout << "  - min y: " << image_bounds.min_y << std::endl;
    std::cout << "  - max y: " << image_bounds.max_y << std::endl;
}

camera::image_bounds perspective::compute_image_bounds() const {
    spdlog::debug("compute image bounds");

    // Without distortion the undistorted pixels equal the raw ones, so the image rectangle is
    // exact and the solver is not needed. A single non-zero coefficient is enough to take the
    // longer path.
    if (k1 == 0 && k2 == 0 && p1 == 0 && p2 == 0 && k3 == 0) {
        return camera::image_bounds(0.0f, cols, 0.0f, rows);
    }

    // The undistorted corners: top-left, top-right, bottom-left, bottom-right.
    const std::vector<cv::KeyPoint> corners = {
        cv::KeyPoint(0.0f, 0.0f, 1.0f), cv::KeyPoint(cols, 0.0f, 1.0f),
        cv::KeyPoint(0.0f, rows, 1.0f), cv::KeyPoint(cols, rows, 1.0f)};
    std::vector<cv::KeyPoint> undist_corners;
    undistort_keypoints(corners, undist_corners);

    // The rectangle encloses all four undistorted corners. If the top corners land at y = -12 and
    // -9, min_y is -12; if the right ones land at x = 652 and 655 in a 640-pixel-wide image, max_x
    // is 655.
    return camera::image_bounds(std::min(undist_corners.at(0).pt.x, undist_corners.at(2).pt.x),
                                std::max(undist_corners.at(1).pt.x, undist_corners.at(3).pt.x),
                                std::min(undist_corners.at(0).pt.y, undist_corners.at(1).pt.y),
                                std::max(undist_corners.at(2).pt.y, undist_corners.at(3).pt.y));
}

void perspective::undistort_keypoints(const std::vector<cv::KeyPoint>& dist_keypts,
                                      std::vector<cv::KeyPoint>& undist_keypts) const {
    undistort_keypoints_through(
        dist_keypts, undist_keypts, [this](const cv::Mat& points, cv::Mat& undist) {
            // Distortion has no closed-form inverse here, so OpenCV refines each point until 20
            // iterations are done or the error is below 1e-6, whichever comes first. The last
            // matrix argument projects the result back to pixels; leaving it out would return
            // normalised coordinates.
            cv::undistortPoints(
                points, undist, camera_matrix_cv, distortion_cv, cv::Mat(), camera_matrix_cv,
                cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 20, 1e-6));
        });
}

nlohmann::json perspective::to_json() const {
    nlohmann::json json = common_json();
    // The entries are merged into the common object, and a key already present there would be
    // overwritten. The double members are written, not the float copies made for OpenCV.
    json.update({{"fx", fx},
                 {"fy", fy},
                 {"cx", cx},
                 {"cy", cy},
                 {"k1", k1},
                 {"k2", k2},
                 {"p1", p1},
                 {"p2", p2},
                 {"k3", k3}});
    return json;
}

}  // namespace camera
}  // namespace kestrel
