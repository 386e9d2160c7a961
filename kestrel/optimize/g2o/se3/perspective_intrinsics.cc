/*
 * Extracts pinhole parameters from a camera known only through its base class, by testing for the
 * two concrete types that carry them and copying the fields through one shared template. The
 * set_camera methods of the pinhole projections take their values from here.
 */
#include "kestrel/optimize/g2o/se3/perspective_intrinsics.h"

#include <stdexcept>

#include "kestrel/camera/fisheye.h"
#include "kestrel/camera/perspective.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace se3 {

namespace {

template <typename Camera>
perspective_intrinsics intrinsics_of(const Camera& camera) {
    perspective_intrinsics intrinsics;
    intrinsics.fx = camera.fx;
    intrinsics.fy = camera.fy;
    intrinsics.cx = camera.cx;
    intrinsics.cy = camera.cy;
    intrinsics.focal_x_baseline = camera.focal_x_baseline;
    return intrinsics;
}

}  // namespace

perspective_intrinsics get_perspective_intrinsics(const camera::base* camera) {
    // A fisheye camera's keypoints are undistorted onto the pinhole of the same intrinsics.
    if (const auto* perspective = dynamic_cast<const camera::perspective*>(camera)) {
        return intrinsics_of(*perspective);
    }
    if (const auto* fisheye = dynamic_cast<const camera::fisheye*>(camera)) {
        return intrinsics_of(*fisheye);
    }
    // A null camera also ends here, because dynamic_cast of a null pointer gives null; the
    // conditional keeps the message from dereferencing it.
    throw std::invalid_argument("camera model without pinhole intrinsics: " +
                                (camera ? camera->name : std::string("null")));
}

}  // namespace se3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
