/*
 * Models a camera that sees in all directions by mapping longitude to columns and latitude to
 * rows. Keypoints become unit bearings and back through a pair of inverse formulas, which the
 * batch and reprojection methods reuse, so a change to one formula must be matched in the other.
 * There is no distortion, so undistorting just copies.
 */
#include "tests/support/panorama_camera.h"

#include <cmath>

namespace kestrel {
namespace testing {

panorama_camera::panorama_camera(const unsigned int cols, const unsigned int rows)
    : camera::base("panorama", camera::setup_type::Monocular, camera::model_type::Equirectangular,
                   camera::color_order::Gray, cols, rows, 30.0, 0.0, 0.0, 64, 48) {
    // Runs in the body because compute_image_bounds reads cols and rows, which the base
    // constructor has set by then.
    set_image_bounds(compute_image_bounds());
}

camera::image_bounds panorama_camera::compute_image_bounds() const {
    return {0.0f, static_cast<float>(cols), 0.0f, static_cast<float>(rows)};
}

cv::KeyPoint panorama_camera::undistort_keypoint(const cv::KeyPoint& dist_keypt) const {
    return dist_keypt;
}

void panorama_camera::undistort_keypoints(const std::vector<cv::KeyPoint>& dist_keypts,
                                          std::vector<cv::KeyPoint>& undist_keypts) const {
    undist_keypts = dist_keypts;
}

Eigen::Vector3d panorama_camera::convert_keypoint_to_bearing(
    const cv::KeyPoint& undist_keypt) const {
    // Columns 0 to cols span longitudes -pi to pi, with the image centre at 0, the +z direction.
    const double lon = (undist_keypt.pt.x / static_cast<float>(cols) - 0.5) * 2.0 * M_PI;
    // Row 0 is latitude pi/2. As y points down in camera coordinates, the top row gives the
    // bearing (0, -1, 0).
    const double lat = -(undist_keypt.pt.y / static_cast<float>(rows) - 0.5) * M_PI;
    return {std::sin(lon) * std::cos(lat), -std::sin(lat), std::cos(lon) * std::cos(lat)};
}

void panorama_camera::convert_keypoints_to_bearings(const std::vector<cv::KeyPoint>& undist_keypts,
                                                    camera::eigen_alloc_vector_3d& bearings) const {
    bearings.resize(undist_keypts.size());
    for (unsigned int i = 0; i < undist_keypts.size(); ++i) {
        bearings[i] = convert_keypoint_to_bearing(undist_keypts[i]);
    }
}

cv::KeyPoint panorama_camera::convert_bearing_to_keypoint(const Eigen::Vector3d& bearing) const {
    const double u = (std::atan2(bearing(0), bearing(2)) / (2.0 * M_PI) + 0.5) * cols;
    // The bearing must have unit length, as asin is undefined beyond 1. The bearing (1, 0, 0) maps
    // to 0.75 * cols and 0.5 * rows.
    const double v = (0.5 + std::asin(bearing(1)) / M_PI) * rows;
    return cv::KeyPoint(static_cast<float>(u), static_cast<float>(v), 0.0f);
}

void panorama_camera::convert_bearings_to_keypoints(
    const camera::eigen_alloc_vector_3d& bearings, std::vector<cv::KeyPoint>& undist_keypts) const {
    undist_keypts.resize(bearings.size());
    for (unsigned int i = 0; i < bearings.size(); ++i) {
        // Only the position is written; entries already in the output vector keep their other
        // fields.
        undist_keypts[i].pt = convert_bearing_to_keypoint(bearings[i]).pt;
    }
}

bool panorama_camera::reproject_to_image(const Eigen::Matrix3d& rot_cw,
                                         const Eigen::Vector3d& trans_cw,
                                         const Eigen::Vector3d& pos_w, Eigen::Vector2d& reproj,
                                         float& x_right) const {
    Eigen::Vector3d bearing;
    reproject_to_bearing(rot_cw, trans_cw, pos_w, bearing);
    const cv::KeyPoint keypt = convert_bearing_to_keypoint(bearing);
    reproj = Eigen::Vector2d(keypt.pt.x, keypt.pt.y);
    // There is no right image, so x_right is a plain 0. The result is always true because each
    // direction has a pixel, and callers get no visibility test from it.
    x_right = 0.0f;
    return true;
}

bool panorama_camera::reproject_to_bearing(const Eigen::Matrix3d& rot_cw,
                                           const Eigen::Vector3d& trans_cw,
                                           const Eigen::Vector3d& pos_w,
                                           Eigen::Vector3d& reproj) const {
    const Eigen::Vector3d pos_c = rot_cw * pos_w + trans_cw;
    // A point at the camera centre has no direction and stays the zero vector, which avoids
    // dividing by zero; reproject_to_image then puts it at the image centre.
    reproj = pos_c.squaredNorm() > 0.0 ? Eigen::Vector3d(pos_c.normalized()) : pos_c;
    return true;
}

}  // namespace testing
}  // namespace kestrel
