#ifndef KESTREL_CAMERA_PINHOLE_PROJECTION_H
#define KESTREL_CAMERA_PINHOLE_PROJECTION_H

#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core/types.hpp>

#include "kestrel/camera/base.h"

namespace kestrel {
namespace camera {

// The ideal pinhole that every model with focal lengths and a principal point projects through
// once its keypoints are undistorted: u = fx * x / z + cx, v = fy * y / z + cy, and the unit
// bearing of an undistorted pixel is ((u - cx) / fx, (v - cy) / fy, 1) normalised.
class pinhole_projection {
public:
    pinhole_projection(double fx, double fy, double cx, double cy, double focal_x_baseline);

    // Refuses the values that make later projections NaN, infinite or meaningless: focal
    // lengths that are not finite or whose magnitude lies outside [min_focal_length,
    // max_focal_length], a principal point that is not finite or beyond max_principal_point, and
    // coefficients (given with their configuration keys) that are not finite or beyond
    // max_coefficient. The image size is checked by camera::base.
    static void validate(double fx, double fy, double cx, double cy,
                         const std::vector<std::pair<std::string, double>>& coefficients);

    // `Camera.focal_x_baseline`, or 0 when it is absent; a value that is not a finite number is
    // refused.
    static double read_focal_x_baseline(const YAML::Node& yaml_node);

    // The required keys that every pinhole model reads after its distortion coefficients, in
    // the order in which they are read.
    struct yaml_intrinsics {
        explicit yaml_intrinsics(const YAML::Node& yaml_node);

        double cy, cx, fy, fx, fps;
        unsigned int rows, cols;
    };

    // Below one pixel the field of view reaches 180 degrees for any image; far above the image
    // size every bearing collapses onto the optical axis in double precision.
    static constexpr double min_focal_length = 1.0;
    static constexpr double max_focal_length = 1e7;
    static constexpr double max_principal_point = 1e7;
    // Distortion coefficients are used in single precision and multiply powers of the normalised
    // radius: real lenses stay far below this.
    static constexpr double max_coefficient = 1e3;

    Eigen::Vector3d keypoint_to_bearing(const cv::KeyPoint& undist_keypt) const;
    void keypoints_to_bearings(const std::vector<cv::KeyPoint>& undist_keypts,
                               eigen_alloc_vector_3d& bearings) const;

    cv::KeyPoint bearing_to_keypoint(const Eigen::Vector3d& bearing) const;
    void bearings_to_keypoints(const eigen_alloc_vector_3d& bearings,
                               std::vector<cv::KeyPoint>& undist_keypts) const;

    // False for a point behind the camera or in its image plane (outputs untouched), else
    // whether the projection lies strictly inside `bounds` (outputs written either way).
    bool reproject_to_image(const Eigen::Matrix3d& rot_cw, const Eigen::Vector3d& trans_cw,
                            const Eigen::Vector3d& pos_w, const camera::image_bounds& bounds,
                            Eigen::Vector2d& reproj, float& x_right) const;
    // As above; the output is the unit bearing, or the unnormalised point when behind.
    bool reproject_to_bearing(const Eigen::Matrix3d& rot_cw, const Eigen::Vector3d& trans_cw,
                              const Eigen::Vector3d& pos_w, const camera::image_bounds& bounds,
                              Eigen::Vector3d& reproj) const;

private:
    static bool is_inside(const camera::image_bounds& bounds, double u, double v);

    double fx_;
    double fy_;
    double cx_;
    double cy_;
    double focal_x_baseline_;
};

}  // namespace camera
}  // namespace kestrel

#endif  // KESTREL_CAMERA_PINHOLE_PROJECTION_H
