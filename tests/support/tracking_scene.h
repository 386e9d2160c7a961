#ifndef KESTREL_TESTS_SUPPORT_TRACKING_SCENE_H
#define KESTREL_TESTS_SUPPORT_TRACKING_SCENE_H

#include <memory>
#include <vector>

#include <Eigen/Core>

#include "kestrel/camera/perspective.h"
#include "kestrel/data/bow_vocabulary.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/feature/orb_extractor.h"
#include "tests/support/synthetic_frame.h"

namespace kestrel {
namespace testing {

// A synthetic frame, optionally turned into a keyframe whose keypoints with a known world point
// carry landmarks at exactly that point (one observation each, descriptor, normal and distance
// range computed as mapping would). The frame's own landmark slots point to the same landmarks.
struct mapped_view {
    synthetic_frame view;
    std::unique_ptr<data::keyframe> keyframe;
    std::vector<std::unique_ptr<data::landmark>> landmarks;

    // Builds the keyframe and its landmarks (needs the frame's camera to outlive it).
    void map();
    // Clears the landmark slots of the frame (the keyframe keeps its own).
    void clear_frame_links();
};

// Two views of the synthetic room along one camera path, with ORB features of one extractor
// and, when a vocabulary is given, bag-of-words vectors.
struct tracking_scene {
    std::unique_ptr<camera::perspective> camera;
    std::unique_ptr<feature::orb_extractor> extractor;
    mapped_view reference;
    mapped_view current;
};

std::unique_ptr<tracking_scene> make_tracking_scene(tools::path_kind kind, unsigned int ref_index,
                                                    unsigned int cur_index,
                                                    unsigned int max_num_keypoints = 1500,
                                                    data::bow_vocabulary* vocabulary = nullptr);

// A vocabulary trained on views of the synthetic room whose feature vectors (4 levels up) split
// the descriptors into a few dozen nodes; built once per process.
data::bow_vocabulary& scene_vocabulary();

// The distance in pixels between the projection of `pos_w` with the pose and the keypoint.
double reprojection_offset(const camera::base& camera, const Eigen::Matrix4d& cam_pose_cw,
                           const Eigen::Vector3d& pos_w, const cv::KeyPoint& undist_keypt);

}  // namespace testing
}  // namespace kestrel

#endif  // KESTREL_TESTS_SUPPORT_TRACKING_SCENE_H
