#ifndef KESTREL_TESTS_DATA_MAP_FIXTURE_H
#define KESTREL_TESTS_DATA_MAP_FIXTURE_H

#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Core>
#include <opencv2/core/types.hpp>

#include "kestrel/camera/perspective.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"

namespace kestrel {
namespace test {

// A distortion-free 640 x 480 pinhole camera (f = 500, principal point at the centre).
std::unique_ptr<camera::perspective> make_pinhole_camera();

// The pose T_cw of a camera at `center` looking along world +z (rotation identity).
Eigen::Matrix4d pose_at(const Eigen::Vector3d& center);

// `num` keypoints at distinct positions of the image, octave 0.
std::vector<cv::KeyPoint> spread_keypoints(unsigned int num);

// Owns the keyframes and landmarks a test makes over one pinhole camera; the tests add their own
// way of making keyframes.
class keyframe_landmark_fixture : public ::testing::Test {
protected:
    data::landmark* make_landmark(data::keyframe* ref_keyfrm,
                                  const Eigen::Vector3d& pos_w = {0, 0, 5}) {
        lms.push_back(std::make_unique<data::landmark>(pos_w, ref_keyfrm, nullptr));
        return lms.back().get();
    }

    // Records the observation on both sides.
    static void link(data::landmark* lm, data::keyframe* keyfrm, const unsigned int idx) {
        keyfrm->add_landmark(lm, idx);
        lm->add_observation(keyfrm, idx);
    }

    std::unique_ptr<camera::perspective> camera = make_pinhole_camera();
    std::vector<std::unique_ptr<data::keyframe>> keyfrms;
    std::vector<std::unique_ptr<data::landmark>> lms;
};

}  // namespace test
}  // namespace kestrel

#endif  // KESTREL_TESTS_DATA_MAP_FIXTURE_H
