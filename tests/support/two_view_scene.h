#ifndef KESTREL_TESTS_SUPPORT_TWO_VIEW_SCENE_H
#define KESTREL_TESTS_SUPPORT_TWO_VIEW_SCENE_H

#include <utility>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core/types.hpp>

#include "kestrel/camera/base.h"

namespace kestrel {
namespace testing {

// How a synthetic two-view scene is made: 3-D points seen by camera 1 at the origin and by
// camera 2 at x2 = rot_21 x1 + trans_21, projected with a pinhole camera (or, when
// `omnidirectional`, scattered in every direction and seen by a 1280 x 640 equirectangular camera),
// with Gaussian pixel noise and a share of matches replaced by random outliers.
struct scene_options {
    unsigned int num_points = 300;
    // Points on the plane z = plane_depth + plane_slope * x (in camera 1) instead of a volume.
    bool planar = false;
    double plane_depth = 6.0;
    double plane_slope = 0.2;
    double min_depth = 4.0;
    double max_depth = 10.0;
    bool omnidirectional = false;
    double pixel_noise = 0.0;
    double outlier_ratio = 0.0;
    unsigned int seed = 1;
    Eigen::Matrix3d rot_21 = Eigen::Matrix3d::Identity();
    Eigen::Vector3d trans_21 = Eigen::Vector3d(-1.0, 0.1, 0.05);
};

// The pinhole camera of the scenes: 640 x 480 pixels, fx = fy = 500, principal point at the centre.
constexpr unsigned int scene_cols = 640;
constexpr unsigned int scene_rows = 480;
Eigen::Matrix3d scene_camera_matrix();

struct two_view_scene {
    Eigen::Matrix3d rot_21;
    Eigen::Vector3d trans_21;
    // Per point i (both views hold keypoint i of point i; outliers have a random second keypoint).
    std::vector<Eigen::Vector3d> points_1;
    std::vector<cv::KeyPoint> keypts_1;
    std::vector<cv::KeyPoint> keypts_2;
    camera::eigen_alloc_vector_3d bearings_1;
    camera::eigen_alloc_vector_3d bearings_2;
    std::vector<bool> is_outlier;
    std::vector<std::pair<int, int>> matches_12;
};

two_view_scene make_two_view_scene(const scene_options& options);

// Rotation by `angle_deg` degrees about `axis`.
Eigen::Matrix3d make_rotation(const Eigen::Vector3d& axis, double angle_deg);

}  // namespace testing
}  // namespace kestrel

#endif  // KESTREL_TESTS_SUPPORT_TWO_VIEW_SCENE_H
