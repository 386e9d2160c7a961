#ifndef KESTREL_CAMERA_FISHEYE_H
#define KESTREL_CAMERA_FISHEYE_H

#include <Eigen/Core>
#include <opencv2/core/mat.hpp>

#include "kestrel/camera/base.h"
#include "kestrel/camera/pinhole_projection.h"

namespace kestrel {
namespace camera {

// A wide-angle camera with OpenCV's equidistant fisheye distortion: a ray at angle theta from
// the optical axis lands at the normalised radius theta (1 + k1 theta^2 + k2 theta^4 +
// k3 theta^6 + k4 theta^8). Keypoints are undistorted by OpenCV into the pixels of the ideal
// pinhole camera with the same intrinsics, through which every later projection goes.
class fisheye final : public base {
public:
    fisheye(const std::string& name, camera::setup_type setup_type, camera::color_order color_order,
            unsigned int cols, unsigned int rows, double fps, double fx, double fy, double cx,
            double cy, double k1, double k2, double k3, double k4, double focal_x_baseline = 0.0);

    // Reads the `Camera.` keys of the configuration. Throws yaml-cpp's exceptions for missing
    // or unconvertible keys and std::runtime_error for invalid values.
    explicit fisheye(const YAML::Node& yaml_node);

    ~fisheye() override;

    void print_parameters() const override;

    camera::image_bounds compute_image_bounds() const override;

    cv::KeyPoint undistort_keypoint(const cv::KeyPoint& dist_keypt) const override;
    void undistort_keypoints(const std::vector<cv::KeyPoint>& dist_keypts,
                             std::vector<cv::KeyPoint>& undist_keypts) const override;

    Eigen::Vector3d convert_keypoint_to_bearing(const cv::KeyPoint& undist_keypt) const override;
    void convert_keypoints_to_bearings(const std::vector<cv::KeyPoint>& undist_keypts,
                                       eigen_alloc_vector_3d& bearings) const override;

    cv::KeyPoint convert_bearing_to_keypoint(const Eigen::Vector3d& bearing) const override;
    void convert_bearings_to_keypoints(const eigen_alloc_vector_3d& bearings,
                                       std::vector<cv::KeyPoint>& undist_keypts) const override;

    bool reproject_to_image(const Eigen::Matrix3d& rot_cw, const Eigen::Vector3d& trans_cw,
                            const Eigen::Vector3d& pos_w, Eigen::Vector2d& reproj,
                            float& x_right) const override;
    bool reproject_to_bearing(const Eigen::Matrix3d& rot_cw, const Eigen::Vector3d& trans_cw,
                              const Eigen::Vector3d& pos_w, Eigen::Vector3d& reproj) const override;

    nlohmann::json to_json() const override;

    const double fx;
    const double fy;
    const double cx;
    const double cy;
    const double fx_inv;
    const double fy_inv;
    const double k1;
    const double k2;
    const double k3;
    const double k4;

    cv::Mat camera_matrix_cv;
    Eigen::Matrix3d camera_matrix;
    cv::Mat distortion_cv;
    Eigen::Vector4d distortion;

private:
    // The `Camera.` values in the order in which the YAML constructor reads them.
    struct yaml_values;
    explicit fisheye(const yaml_values& values);

    const pinhole_projection projection_;
};

}  // namespace camera
}  // namespace kestrel

#endif  // KESTREL_CAMERA_FISHEYE_H
