/*
 * Maps between undistorted pixels, unit bearings and world points for an ideal pinhole camera, and
 * checks the numbers such a camera is built from. The constructor stores its arguments unchecked,
 * so the projections rely on validate having been called for the same values. Batch conversions
 * loop over the single ones. Both reprojections move the point into the camera frame, stop unless
 * its depth is positive, then test the resulting pixel against the image bounds.
 */
#include "kestrel/camera/pinhole_projection.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "kestrel/util/yaml_value.h"

namespace kestrel {
namespace camera {
namespace {

// Default stream formatting keeps six significant digits, so max_focal_length reads 1e+07 in a
// message and a NaN still prints as text.
std::string describe(const double value) {
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

}  // namespace

pinhole_projection::pinhole_projection(const double fx, const double fy, const double cx,
                                       const double cy, const double focal_x_baseline)
    : fx_(fx), fy_(fy), cx_(cx), cy_(cy), focal_x_baseline_(focal_x_baseline) {}

// Checks run in the order fx, fy, cx, cy, coefficients, and the first failure throws, so one
// message names one key. An fx of 0.5 gives "Camera.fx must be between 1 and 1e+07 in magnitude,
// got 0.5".
void pinhole_projection::validate(const double fx, const double fy, const double cx,
                                  const double cy,
                                  const std::vector<std::pair<std::string, double>>& coefficients) {
    const auto refuse = [](const std::string& key, const std::string& requirement,
                           const double value) {
        throw std::runtime_error("invalid camera parameter: " + key + " must be " + requirement +
                                 ", got " + describe(value));
    };
    const std::string focal_range = "between " + describe(min_focal_length) + " and " +
                                    describe(max_focal_length) + " in magnitude";
    const std::pair<const char*, double> focal_lengths[] = {{"Camera.fx", fx}, {"Camera.fy", fy}};
    for (const auto& [key, value] : focal_lengths) {
        // Finiteness has to be tested before the range: both comparisons below are false for NaN,
        // which would then pass.
        if (!std::isfinite(value) || value == 0.0) {
            refuse(key, "finite and non-zero", value);
        }
        // The magnitude is compared, so a negative focal length such as -500 is accepted.
        if (std::abs(value) < min_focal_length || std::abs(value) > max_focal_length) {
            refuse(key, focal_range, value);
        }
    }
    const std::pair<const char*, double> principal_point[] = {{"Camera.cx", cx}, {"Camera.cy", cy}};
    for (const auto& [key, value] : principal_point) {
        if (!std::isfinite(value)) {
            refuse(key, "finite", value);
        }
        if (std::abs(value) > max_principal_point) {
            refuse(key, "at most " + describe(max_principal_point) + " in magnitude", value);
        }
    }
    for (const auto& [key, value] : coefficients) {
        if (!std::isfinite(value)) {
            refuse(key, "finite", value);
        }
        if (std::abs(value) > max_coefficient) {
            refuse(key, "at most " + describe(max_coefficient) + " in magnitude", value);
        }
    }
}

double pinhole_projection::read_focal_x_baseline(const YAML::Node& yaml_node) {
    const double value = util::read_or(yaml_node, "Camera.focal_x_baseline", 0.0);
    // YAML can spell infinity and NaN as numbers, and either would carry through to x_right in
    // reproject_to_image.
    if (!std::isfinite(value)) {
        throw std::runtime_error(
            "invalid camera parameter: Camera.focal_x_baseline must be finite, got " +
            describe(value));
    }
    return value;
}

// Members are initialised in their declaration order in the header, whatever the order written
// here; keep the two lists alike, as it decides which key is read first.
pinhole_projection::yaml_intrinsics::yaml_intrinsics(const YAML::Node& yaml_node)
    : cy(util::read_required<double>(yaml_node, "Camera.cy")),
      cx(util::read_required<double>(yaml_node, "Camera.cx")),
      fy(util::read_required<double>(yaml_node, "Camera.fy")),
      fx(util::read_required<double>(yaml_node, "Camera.fx")),
      fps(util::read_required<double>(yaml_node, "Camera.fps")),
      rows(util::read_required<unsigned int>(yaml_node, "Camera.rows")),
      cols(util::read_required<unsigned int>(yaml_node, "Camera.cols")) {}

// With fx = 500, cx = 320 and y on the principal point, pixel x = 820 gives x = 1, y = 0, l =
// 1.414 and the bearing (0.707, 0, 0.707). As l is at least 1, the last division cannot fail.
Eigen::Vector3d pinhole_projection::keypoint_to_bearing(const cv::KeyPoint& undist_keypt) const {
    const double x = (undist_keypt.pt.x - cx_) / fx_;
    const double y = (undist_keypt.pt.y - cy_) / fy_;
    const double l = std::sqrt(x * x + y * y + 1.0);
    return Eigen::Vector3d(x / l, y / l, 1.0 / l);
}

void pinhole_projection::keypoints_to_bearings(const std::vector<cv::KeyPoint>& undist_keypts,
                                               eigen_alloc_vector_3d& bearings) const {
    bearings.resize(undist_keypts.size());
    for (std::size_t i = 0; i < undist_keypts.size(); ++i) {
        bearings[i] = keypoint_to_bearing(undist_keypts[i]);
    }
}

// Inverse of keypoint_to_bearing. The length of the bearing cancels in the division, so it need
// not be a unit vector, but its z must be non-zero.
cv::KeyPoint pinhole_projection::bearing_to_keypoint(const Eigen::Vector3d& bearing) const {
    const double u = bearing(0) / bearing(2) * fx_ + cx_;
    const double v = bearing(1) / bearing(2) * fy_ + cy_;
    return cv::KeyPoint(static_cast<float>(u), static_cast<float>(v), 0.0f);
}

void pinhole_projection::bearings_to_keypoints(const eigen_alloc_vector_3d& bearings,
                                               std::vector<cv::KeyPoint>& undist_keypts) const {
    // The fill value applies only to elements that resize adds; those already in the vector keep
    // their other fields, since just pt is overwritten below.
    undist_keypts.resize(bearings.size(), cv::KeyPoint(0.0f, 0.0f, 0.0f));
    for (std::size_t i = 0; i < bearings.size(); ++i) {
        undist_keypts[i].pt = bearing_to_keypoint(bearings[i]).pt;
    }
}

// A point exactly on a border is outside, and a NaN coordinate fails every comparison and so
// counts as outside too.
bool pinhole_projection::is_inside(const camera::image_bounds& bounds, const double u,
                                   const double v) {
    return bounds.min_x < u && u < bounds.max_x && bounds.min_y < v && v < bounds.max_y;
}

bool pinhole_projection::reproject_to_image(const Eigen::Matrix3d& rot_cw,
                                            const Eigen::Vector3d& trans_cw,
                                            const Eigen::Vector3d& pos_w,
                                            const camera::image_bounds& bounds,
                                            Eigen::Vector2d& reproj, float& x_right) const {
    const Eigen::Vector3d pos_c = rot_cw * pos_w + trans_cw;
    // Written as a negated test so that a NaN depth is rejected along with zero and negative ones.
    if (!(pos_c(2) > 0.0)) {
        return false;
    }
    const double z_inv = 1.0 / pos_c(2);
    reproj(0) = fx_ * pos_c(0) * z_inv + cx_;
    reproj(1) = fy_ * pos_c(1) * z_inv + cy_;
    // Subtracts the disparity: with fx = 500, cx = 320, a focal_x_baseline of 50 and the
    // camera-frame point (1, 0, 5), u is 420 and x_right is 410. A baseline of 0 makes x_right
    // equal to u.
    x_right = static_cast<float>(reproj(0) - focal_x_baseline_ * z_inv);
    return is_inside(bounds, reproj(0), reproj(1));
}

bool pinhole_projection::reproject_to_bearing(const Eigen::Matrix3d& rot_cw,
                                              const Eigen::Vector3d& trans_cw,
                                              const Eigen::Vector3d& pos_w,
                                              const camera::image_bounds& bounds,
                                              Eigen::Vector3d& reproj) const {
    reproj = rot_cw * pos_w + trans_cw;
    if (!(reproj(2) > 0.0)) {
        return false;
    }
    const double z_inv = 1.0 / reproj(2);
    const double u = fx_ * reproj(0) * z_inv + cx_;
    const double v = fy_ * reproj(1) * z_inv + cy_;
    // Must follow the computation of u and v, because z_inv belongs to the unnormalised point.
    reproj.normalize();
    return is_inside(bounds, u, v);
}

}  // namespace camera
}  // namespace kestrel
