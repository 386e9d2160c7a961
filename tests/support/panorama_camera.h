#ifndef KESTREL_TESTS_SUPPORT_PANORAMA_CAMERA_H
#define KESTREL_TESTS_SUPPORT_PANORAMA_CAMERA_H

#include "kestrel/camera/base.h"

namespace kestrel {
namespace testing {

// A stand-in for an equirectangular camera in tests: image x proportional to longitude (from z
// towards x), image y to latitude (towards -y); every direction has a pixel, so reprojection
// never fails, even behind the camera.
class panorama_camera final : public camera::base {
public:
    panorama_camera(unsigned int cols = 1280, unsigned int rows = 640);

    void print_parameters() const override {}
    camera::image_bounds compute_image_bounds() const override;
    cv::KeyPoint undistort_keypoint(const cv::KeyPoint& dist_keypt) const override;
    void undistort_keypoints(const std::vector<cv::KeyPoint>& dist_keypts,
                             std::vector<cv::KeyPoint>& undist_keypts) const override;
    Eigen::Vector3d convert_keypoint_to_bearing(const cv::KeyPoint& undist_keypt) const override;
    void convert_keypoints_to_bearings(const std::vector<cv::KeyPoint>& undist_keypts,
                                       camera::eigen_alloc_vector_3d& bearings) const override;
    cv::KeyPoint convert_bearing_to_keypoint(const Eigen::Vector3d& bearing) const override;
    void convert_bearings_to_keypoints(const camera::eigen_alloc_vector_3d& bearings,
                                       std::vector<cv::KeyPoint>& undist_keypts) const override;
    bool reproject_to_image(const Eigen::Matrix3d& rot_cw, const Eigen::Vector3d& trans_cw,
                            const Eigen::Vector3d& pos_w, Eigen::Vector2d& reproj,
                            float& x_right) const override;
    bool reproject_to_bearing(const Eigen::Matrix3d& rot_cw, const Eigen::Vector3d& trans_cw,
                              const Eigen::Vector3d& pos_w, Eigen::Vector3d& reproj) const override;
    nlohmann::json to_json() const override { return {}; }
};

}  // namespace testing
}  // namespace kestrel

#endif  // KESTREL_TESTS_SUPPORT_PANORAMA_CAMERA_H
