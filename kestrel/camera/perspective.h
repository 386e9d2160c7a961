#ifndef KESTREL_CAMERA_PERSPECTIVE_H
#define KESTREL_CAMERA_PERSPECTIVE_H

#include <Eigen/Core>
#include <opencv2/core/mat.hpp>

#include "kestrel/camera/base.h"
#include "kestrel/camera/pinhole_projection.h"

namespace kestrel {
namespace camera {

// A pinhole camera with OpenCV's radial-tangential (k1, k2, p1, p2, k3) distortion:
// u = fx * x / z + cx, v = fy * y / z + cy for an undistorted point; keypoints are undistorted
// iteratively by OpenCV into the pixels of the ideal pinhole camera with the same intrinsics.
class perspective final : public base {
public:
    perspective(const std::string& name, camera::setup_type setup_type,
                camera::color_order color_order, unsigned int cols, unsigned int rows, double fps,
                double fx, double fy, double cx, double cy, double k1, double k2, double p1,
                double p2, double k3, double focal_x_baseline = 0.0);

    // Reads the `Camera.` keys of the configuration. Throws yaml-cpp's exceptions for missing
    // or unconvertible keys and std::runtime_error for invalid values.
    explicit perspective(const YAML::Node& yaml_node);

    ~perspective() override;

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
    const double p1;
    const double p2;
    const double k3;

    cv::Mat camera_matrix_cv;
    Eigen::Matrix3d camera_matrix;
    cv::Mat distortion_cv;
    Eigen::Matrix<double, 5, 1> distortion;

private:
    // The `Camera.` values in the order in which the YAML constructor reads them.
    struct yaml_values;
    explicit perspective(const yaml_values& values);

    const pinhole_projection projection_;
};

}  // namespace camera
}  // namespace kestrel

#endif  // KESTREL_CAMERA_PERSPECTIVE_H
