/*
 * Holds what the distorted pinhole cameras share: the intrinsics, the camera matrices and a
 * projection_ object that does the bearing and reprojection arithmetic. Subclasses supply
 * undistort_keypoints and, at the end of their own constructors, the image bounds that
 * reprojection needs.
 */
#include "kestrel/camera/pinhole_model.h"

namespace kestrel {
namespace camera {

// In the initialiser list fx means the parameter, not the member, which is not yet set when the
// base is built. A focal_x_baseline of 40 with fx = 400 passes 40 / 400 = 0.1 to the base.
pinhole_model::pinhole_model(const std::string& name, const camera::setup_type setup_type,
                             const camera::model_type model_type,
                             const camera::color_order color_order, const unsigned int cols,
                             const unsigned int rows, const double fps, const double fx,
                             const double fy, const double cx, const double cy,
                             const double focal_x_baseline)
    : base(name, setup_type, model_type, color_order, cols, rows, fps, focal_x_baseline,
           focal_x_baseline / fx, 64, 48),
      fx(fx),
      fy(fy),
      cx(cx),
      cy(cy),
      fx_inv(1.0 / fx),
      fy_inv(1.0 / fy),
      projection_(fx, fy, cx, cy, focal_x_baseline) {
    // The float matrix serves the OpenCV calls in the subclasses, whose constructors rely on it
    // being filled here.
    camera_matrix_cv = (cv::Mat_<float>(3, 3) << fx, 0, cx, 0, fy, cy, 0, 0, 1);
    camera_matrix << fx, 0, cx, 0, fy, cy, 0, 0, 1;
}

pinhole_model::~pinhole_model() = default;

// Wraps the keypoint in a one-element vector so that the subclass's virtual undistort_keypoints
// does the work and single and batch results agree.
cv::KeyPoint pinhole_model::undistort_keypoint(const cv::KeyPoint& dist_keypt) const {
    std::vector<cv::KeyPoint> undist_keypts;
    undistort_keypoints({dist_keypt}, undist_keypts);
    return undist_keypts.at(0);
}

Eigen::Vector3d pinhole_model::convert_keypoint_to_bearing(const cv::KeyPoint& undist_keypt) const {
    return projection_.keypoint_to_bearing(undist_keypt);
}

void pinhole_model::convert_keypoints_to_bearings(const std::vector<cv::KeyPoint>& undist_keypts,
                                                  eigen_alloc_vector_3d& bearings) const {
    projection_.keypoints_to_bearings(undist_keypts, bearings);
}

cv::KeyPoint pinhole_model::convert_bearing_to_keypoint(const Eigen::Vector3d& bearing) const {
    return projection_.bearing_to_keypoint(bearing);
}

void pinhole_model::convert_bearings_to_keypoints(const eigen_alloc_vector_3d& bearings,
                                                  std::vector<cv::KeyPoint>& undist_keypts) const {
    projection_.bearings_to_keypoints(bearings, undist_keypts);
}

bool pinhole_model::reproject_to_image(const Eigen::Matrix3d& rot_cw,
                                       const Eigen::Vector3d& trans_cw,
                                       const Eigen::Vector3d& pos_w, Eigen::Vector2d& reproj,
                                       float& x_right) const {
    // The bounds are passed on each call because projection_ is built before the subclass has
    // computed them.
    return projection_.reproject_to_image(rot_cw, trans_cw, pos_w, image_bounds, reproj, x_right);
}

bool pinhole_model::reproject_to_bearing(const Eigen::Matrix3d& rot_cw,
                                         const Eigen::Vector3d& trans_cw,
                                         const Eigen::Vector3d& pos_w,
                                         Eigen::Vector3d& reproj) const {
    return projection_.reproject_to_bearing(rot_cw, trans_cw, pos_w, image_bounds, reproj);
}

}  // namespace camera
}  // namespace kestrel
