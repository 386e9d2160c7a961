#ifndef KESTREL_CAMERA_FISHEYE_H
#define KESTREL_CAMERA_FISHEYE_H

#include <Eigen/Core>
#include <opencv2/core/mat.hpp>

#include "kestrel/camera/pinhole_model.h"

namespace kestrel {
namespace camera {

// A wide-angle camera with OpenCV's equidistant fisheye distortion: a ray at angle theta from
// the optical axis lands at the normalised radius theta (1 + k1 theta^2 + k2 theta^4 +
// k3 theta^6 + k4 theta^8). Keypoints are undistorted by OpenCV into the pixels of the ideal
// pinhole camera with the same intrinsics, through which every later projection goes.
class fisheye final : public pinhole_model {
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

    void undistort_keypoints(const std::vector<cv::KeyPoint>& dist_keypts,
                             std::vector<cv::KeyPoint>& undist_keypts) const override;

    nlohmann::json to_json() const override;

    const double k1;
    const double k2;
    const double k3;
    const double k4;

    Eigen::Vector4d distortion;

private:
    // The `Camera.` values in the order in which the YAML constructor reads them.
    struct yaml_values;
    explicit fisheye(const yaml_values& values);
};

}  // namespace camera
}  // namespace kestrel

#endif  // KESTREL_CAMERA_FISHEYE_H
