#include "kestrel/optimize/g2o/se3/perspective_intrinsics.h"

#include <stdexcept>

#include "kestrel/camera/perspective.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace se3 {

perspective_intrinsics get_perspective_intrinsics(const camera::base* camera) {
    const auto* perspective = dynamic_cast<const camera::perspective*>(camera);
    if (perspective == nullptr) {
        throw std::invalid_argument("camera model without pinhole intrinsics: " +
                                    (camera ? camera->name : std::string("null")));
    }
    perspective_intrinsics intrinsics;
    intrinsics.fx = perspective->fx;
    intrinsics.fy = perspective->fy;
    intrinsics.cx = perspective->cx;
    intrinsics.cy = perspective->cy;
    intrinsics.focal_x_baseline = perspective->focal_x_baseline;
    return intrinsics;
}

}  // namespace se3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
