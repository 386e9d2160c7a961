#ifndef KESTREL_CAMERA_PINHOLE_MODEL_H
#define KESTREL_CAMERA_PINHOLE_MODEL_H

#include <Eigen/Core>
#include <opencv2/core/mat.hpp>

#include "kestrel/camera/base.h"
#include "kestrel/camera/pinhole_projection.h"

namespace kestrel {
namespace camera {

// What the models with focal lengths, a principal point and a lens distortion share: their
// intrinsics and camera matrix K = [fx 0 cx; 0 fy cy; 0 0 1], and every operation after
// undistortion, which goes through the ideal pinhole camera with the same intrinsics. The
// subclass undistorts, sets `distortion_cv` and validates its coefficients.
class pinhole_model : public base {
public:
    pinhole_model(const std::string& name, camera::setup_type setup_type,
                  camera::model_type model_type, camera::color_order color_order, unsigned int cols,
                  unsigned int rows, double fps, double fx, double fy, double cx, double cy,
                  double focal_x_baseline);

    ~pinhole_model() override;

    cv::KeyPoint undistort_keypoint(const cv::KeyPoint& dist_keypt) const override;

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

    const double fx;
    const double fy;
    const double cx;
    const double cy;
    const double fx_inv;
    const double fy_inv;

    cv::Mat camera_matrix_cv;
    Eigen::Matrix3d camera_matrix;
    cv::Mat distortion_cv;

private:
    const pinhole_projection projection_;
};

}  // namespace camera
}  // namespace kestrel

#endif  // KESTREL_CAMERA_PINHOLE_MODEL_H
