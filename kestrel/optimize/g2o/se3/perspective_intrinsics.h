#ifndef KESTREL_OPTIMIZE_G2O_SE3_PERSPECTIVE_INTRINSICS_H
#define KESTREL_OPTIMIZE_G2O_SE3_PERSPECTIVE_INTRINSICS_H

namespace kestrel {
namespace camera {
class base;
}  // namespace camera

namespace optimize {
namespace g2o {
namespace se3 {

// The pinhole intrinsics that the perspective reprojection edges carry.
struct perspective_intrinsics {
    double fx = 0.0;
    double fy = 0.0;
    double cx = 0.0;
    double cy = 0.0;
    double focal_x_baseline = 0.0;
};

// The intrinsics of a camera whose model projects like a pinhole on undistorted keypoints.
// Raises std::invalid_argument for a camera model without them.
perspective_intrinsics get_perspective_intrinsics(const camera::base* camera);

}  // namespace se3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_SE3_PERSPECTIVE_INTRINSICS_H
