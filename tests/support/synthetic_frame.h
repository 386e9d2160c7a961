#ifndef KESTREL_TESTS_SUPPORT_SYNTHETIC_FRAME_H
#define KESTREL_TESTS_SUPPORT_SYNTHETIC_FRAME_H

#include <memory>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include "kestrel/camera/perspective.h"
#include "kestrel/data/frame.h"
#include "kestrel/feature/orb_extractor.h"
#include "tests/support/synthetic_scene.h"

namespace kestrel {
namespace data {
class bow_vocabulary;
}  // namespace data

namespace testing {

// A frame of the synthetic scene with its truth: the frame (features by the given extractor,
// pose set to the true world-to-camera pose), the rendered depth, and for every keypoint the
// world point it shows, where that is certain (the depth varies by less than 1 % around it, so
// keypoints on depth edges have none). Landmarks of known position are made from these points.
struct synthetic_frame {
    data::frame frame;
    cv::Mat depth;
    std::vector<Eigen::Vector3d> keypoint_points;
    std::vector<bool> has_point;
};

// The programs' camera for the synthetic scene's camera, built from its configuration file.
std::unique_ptr<camera::perspective> make_synthetic_camera(const synthetic_scene& scene);

synthetic_frame make_synthetic_frame(const synthetic_scene& scene,
                                     const Eigen::Matrix4d& cam_to_world, double timestamp,
                                     feature::orb_extractor& extractor, camera::base& camera,
                                     data::bow_vocabulary* vocabulary = nullptr);

}  // namespace testing
}  // namespace kestrel

#endif  // KESTREL_TESTS_SUPPORT_SYNTHETIC_FRAME_H
