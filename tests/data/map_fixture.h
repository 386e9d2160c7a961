#ifndef KESTREL_TESTS_DATA_MAP_FIXTURE_H
#define KESTREL_TESTS_DATA_MAP_FIXTURE_H

#include <memory>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core/types.hpp>

#include "kestrel/camera/perspective.h"

namespace kestrel {
namespace test {

// A distortion-free 640 x 480 pinhole camera (f = 500, principal point at the centre).
std::unique_ptr<camera::perspective> make_pinhole_camera();

// The pose T_cw of a camera at `center` looking along world +z (rotation identity).
Eigen::Matrix4d pose_at(const Eigen::Vector3d& center);

// `num` keypoints at distinct positions of the image, octave 0.
std::vector<cv::KeyPoint> spread_keypoints(unsigned int num);

}  // namespace test
}  // namespace kestrel

#endif  // KESTREL_TESTS_DATA_MAP_FIXTURE_H
