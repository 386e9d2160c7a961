/*
 * Maps between panorama pixels and unit viewing directions using only the image's width and
 * height. The keypoint-to-bearing methods share one formula, and bearing_to_image holds its
 * inverse for both bearing conversions and for reproject_to_image. The YAML constructor gathers
 * its keys in yaml_values, then delegates down to the public constructor, which alone builds the
 * base and sets the image bounds. The reprojection methods first move a world point into the
 * camera frame and normalise it.
 */
#include "kestrel/camera/equirectangular.h"
#include "kestrel/util/yaml_value.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <spdlog/spdlog.h>

namespace kestrel {
namespace camera {

// The YAML values in the order in which they are read, so that the first missing key is the
// one reported.
struct equirectangular::yaml_values {
    explicit yaml_values(const YAML::Node& yaml_node)
        : color_order(base::read_color_order(yaml_node)),
          name(util::read_required<std::string>(yaml_node, "Camera.name")),
          fps(util::read_required<double>(yaml_node, "Camera.fps")),
          rows(util::read_required<unsigned int>(yaml_node, "Camera.rows")),
          cols(util::read_required<unsigned int>(yaml_node, "Camera.cols")) {}

    // Members initialise in declaration order whatever the initialiser list says, so these fields
    // set the order of the reads: moving name above color_order would make a missing Camera.name
    // the first error.
    camera::color_order color_order;
    std::string name;
    double fps;
    unsigned int rows, cols;
};

// The two zeros fill the slots where pinhole_model passes focal_x_baseline and focal_x_baseline /
// fx, as a monocular panorama has neither.
equirectangular::equirectangular(const std::string& name, const camera::color_order color_order,
                                 const unsigned int cols, const unsigned int rows, const double fps)
    : base(name, camera::setup_type::Monocular, camera::model_type::Equirectangular, color_order,
           cols, rows, fps, 0.0, 0.0, 64, 48) {
    spdlog::debug("CONSTRUCT: camera::equirectangular");
    set_image_bounds(compute_image_bounds());
}

equirectangular::equirectangular(const yaml_values& values)
    : equirectangular(values.name, values.color_order, values.cols, values.rows, values.fps) {}

equirectangular::equirectangular(const YAML::Node& yaml_node)
    : equirectangular(yaml_values(yaml_node)) {}

equirectangular::~equirectangular() { spdlog::debug("DESTRUCT: camera::equirectangular"); }

void equirectangular::print_parameters() const { print_common_parameters(); }

camera::image_bounds equirectangular::compute_image_bounds() const {
    spdlog::debug("compute image bounds");
    return camera::image_bounds(0.0f, cols, 0.0f, rows);
}

cv::KeyPoint equirectangular::undistort_keypoint(const cv::KeyPoint& dist_keypt) const {
    return dist_keypt;
}

void equirectangular::undistort_keypoints(const std::vector<cv::KeyPoint>& dist_keypts,
                                          std::vector<cv::KeyPoint>& undist_keypts) const {
    undist_keypts = dist_keypts;
}

// With cols 1000 and rows 500, pixel (750, 250) gives lon = (0.75 - 0.5) * 2 pi = pi / 2 and lat =
// 0, so the bearing is (1, 0, 0). The sine and cosine products make its length 1 up to rounding.
Eigen::Vector3d equirectangular::convert_keypoint_to_bearing(
    const cv::KeyPoint& undist_keypt) const {
    // The fractions of the image are taken in single precision, the angles in double.
    const double lon = (static_cast<double>(undist_keypt.pt.x / cols) - 0.5) * (2.0 * M_PI);
    // The minus sign turns image y, which grows downwards, into a latitude that grows upwards. At
    // y = 0 the latitude is pi / 2 and the bearing's y is -1, so the camera's y axis points down.
    const double lat = -(static_cast<double>(undist_keypt.pt.y / rows) - 0.5) * M_PI;
    return Eigen::Vector3d(std::sin(lon) * std::cos(lat), -std::sin(lat),
                           std::cos(lon) * std::cos(lat));
}

void equirectangular::convert_keypoints_to_bearings(const std::vector<cv::KeyPoint>& undist_keypts,
                                                    eigen_alloc_vector_3d& bearings) const {
    bearings.resize(undist_keypts.size());
    for (std::size_t i = 0; i < undist_keypts.size(); ++i) {
        bearings[i] = convert_keypoint_to_bearing(undist_keypts[i]);
    }
}

// Expects a unit bearing: y is read as -sin(lat), while x and z enter only through their ratio and
// signs. For (1, 0, 0) with cols 1000 and rows 500, atan2 gives pi / 2, so u = (0.25 + 0.5) * 1000
// = 750 and v = 250.
Eigen::Vector2d equirectangular::bearing_to_image(const Eigen::Vector3d& bearing) const {
    // A unit bearing's y may exceed 1 by a rounding error, where asin would give NaN.
    const double by = std::clamp(bearing(1), -1.0, 1.0);
    const double u = (std::atan2(bearing(0), bearing(2)) / (2.0 * M_PI) + 0.5) * cols;
    const double v = (0.5 + std::asin(by) / M_PI) * rows;
    return Eigen::Vector2d(u, v);
}

cv::KeyPoint equirectangular::convert_bearing_to_keypoint(const Eigen::Vector3d& bearing) const {
    const Eigen::Vector2d pos = bearing_to_image(bearing);
    return cv::KeyPoint(static_cast<float>(pos(0)), static_cast<float>(pos(1)), 0.0f);
}

void equirectangular::convert_bearings_to_keypoints(
    const eigen_alloc_vector_3d& bearings, std::vector<cv::KeyPoint>& undist_keypts) const {
    // The fill value applies only to elements added here. Keypoints already in the vector keep
    // their size, angle and octave, because the loop writes only pt.
    undist_keypts.resize(bearings.size(), cv::KeyPoint(0.0f, 0.0f, 0.0f));
    for (std::size_t i = 0; i < bearings.size(); ++i) {
        const Eigen::Vector2d pos = bearing_to_image(bearings[i]);
        undist_keypts[i].pt = cv::Point2f(static_cast<float>(pos(0)), static_cast<float>(pos(1)));
    }
}

bool equirectangular::reproject_to_image(const Eigen::Matrix3d& rot_cw,
                                         const Eigen::Vector3d& trans_cw,
                                         const Eigen::Vector3d& pos_w, Eigen::Vector2d& reproj,
                                         float& x_right) const {
    const Eigen::Vector3d pos_c = rot_cw * pos_w + trans_cw;
    if (!pos_c.allFinite()) {
        return false;
    }
    // The camera centre itself keeps the zero vector and lands on the image centre.
    const Eigen::Vector3d bearing = pos_c.squaredNorm() > 0.0 ? pos_c.normalized() : pos_c;
    reproj = bearing_to_image(bearing);
    x_right = 0.0f;
    return true;
}

bool equirectangular::reproject_to_bearing(const Eigen::Matrix3d& rot_cw,
                                           const Eigen::Vector3d& trans_cw,
                                           const Eigen::Vector3d& pos_w,
                                           Eigen::Vector3d& reproj) const {
    const Eigen::Vector3d pos_c = rot_cw * pos_w + trans_cw;
    if (!pos_c.allFinite()) {
        return false;
    }
    // The result has unit length unless the point is the camera centre, which gives the zero
    // vector and still returns true.
    reproj = pos_c.squaredNorm() > 0.0 ? pos_c.normalized() : pos_c;
    return true;
}

nlohmann::json equirectangular::to_json() const { return common_json(); }

}  // namespace camera
}  // namespace kestrel
