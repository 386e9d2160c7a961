#ifndef KESTREL_CAMERA_PERSPECTIVE_H
#define KESTREL_CAMERA_PERSPECTIVE_H

#include <Eigen/Core>
#include <opencv2/core/mat.hpp>

#include "kestrel/camera/pinhole_model.h"

namespace kestrel {
namespace camera {

// A pinhole camera with OpenCV's radial-tangential (k1, k2, p1, p2, k3) distortion:
// u = fx * x / z + cx, v = fy * y / z + cy for an undistorted point; keypoints are undistorted
// iteratively by OpenCV into the pixels of the ideal pinhole camera with the same intrinsics.
class perspective final : public pinhole_model {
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

    void undistort_keypoints(const std::vector<cv::KeyPoint>& dist_keypts,
                             std::vector<cv::KeyPoint>& undist_keypts) const override;

    nlohmann::json to_json() const override;

    const double k1;
    const double k2;
    const double p1;
    const double p2;
    const double k3;

    Eigen::Matrix<double, 5, 1> distortion;

private:
    // The `Camera.` values in the order in which the YAML constructor reads them.
    struct yaml_values;
    explicit perspective(const yaml_values& values);
};

}  // namespace camera
}  // namespace kestrel

#endif  // KESTREL_CAMERA_PERSPECTIVE_H
