#ifndef KESTREL_TESTS_SUPPORT_PNP_SCENE_H
#define KESTREL_TESTS_SUPPORT_PNP_SCENE_H

#include <vector>

#include <Eigen/Core>
#include <opencv2/core/types.hpp>

#include "kestrel/camera/base.h"

namespace kestrel {
namespace testing {

// Correspondences of a camera at a known world-to-camera pose for the PnP solver: unit bearings
// of points 2 to 8 units away (within a 640 x 480 pinhole's view, or in every direction) and
// their world positions, keypoints on octave 0; the first `num_outliers` bearings are replaced
// by random directions, the others turned by Gaussian noise of `noise_deg` degrees.
struct pnp_scene {
    Eigen::Matrix3d rot_cw;
    Eigen::Vector3d trans_cw;
    camera::eigen_alloc_vector_3d bearings;
    camera::eigen_alloc_vector_3d points_w;
    std::vector<cv::KeyPoint> keypts;
};

pnp_scene make_pnp_scene(unsigned int num_points, unsigned int num_outliers, bool all_around,
                         double noise_deg = 0.0, unsigned int seed = 3);

}  // namespace testing
}  // namespace kestrel

#endif  // KESTREL_TESTS_SUPPORT_PNP_SCENE_H
