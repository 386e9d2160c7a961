#ifndef KESTREL_CAMERA_EQUIRECTANGULAR_H
#define KESTREL_CAMERA_EQUIRECTANGULAR_H

#include "kestrel/camera/base.h"

namespace kestrel {
namespace camera {

// A monocular 360-degree panorama in equirectangular projection: image x is proportional to the
// longitude (from the z axis towards x, -pi at u = 0 to pi at u = cols) and image y to the
// latitude (pi/2 at v = 0 down to -pi/2 at v = rows), so every direction has a pixel. It has no
// intrinsics and no distortion; nothing is ever outside the image.
class equirectangular final : public base {
public:
    equirectangular(const std::string& name, camera::color_order color_order, unsigned int cols,
                    unsigned int rows, double fps);

    // Reads `Camera.color_order`, `Camera.name`, `Camera.fps`, `Camera.rows` and `Camera.cols`;
    // `Camera.setup` is not read. Throws yaml-cpp's exceptions for missing or unconvertible keys
    // and std::runtime_error for invalid values.
    explicit equirectangular(const YAML::Node& yaml_node);

    ~equirectangular() override;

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

    // Every finite point is visible (true, the right x is 0); a point with a non-finite
    // coordinate gives false and leaves the outputs untouched.
    bool reproject_to_image(const Eigen::Matrix3d& rot_cw, const Eigen::Vector3d& trans_cw,
                            const Eigen::Vector3d& pos_w, Eigen::Vector2d& reproj,
                            float& x_right) const override;
    bool reproject_to_bearing(const Eigen::Matrix3d& rot_cw, const Eigen::Vector3d& trans_cw,
                              const Eigen::Vector3d& pos_w, Eigen::Vector3d& reproj) const override;

    nlohmann::json to_json() const override;

private:
    // The `Camera.` values in the order in which the YAML constructor reads them.
    struct yaml_values;
    explicit equirectangular(const yaml_values& values);

    // The image position of a bearing, as slot 7 of the interface computes it.
    Eigen::Vector2d bearing_to_image(const Eigen::Vector3d& bearing) const;
};

}  // namespace camera
}  // namespace kestrel

#endif  // KESTREL_CAMERA_EQUIRECTANGULAR_H
