/*
 * Turns rendered views with known truth into keyframes, landmarks and lost query frames. Added
 * keyframes are registered with the map database and the bag-of-words database, while a lost frame
 * is only returned to the caller. Both kinds go through the same camera, extractor and vocabulary,
 * so their features are comparable.
 */
#include "tests/support/relocalization_map.h"

#include <cmath>

#include <Eigen/Geometry>

#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/feature/orb_params.h"
#include "tests/support/synthetic_frame.h"
#include "tests/support/tiny_vocabulary.h"

namespace kestrel {
namespace testing {

namespace {

feature::orb_params extractor_params() {
    feature::orb_params params;
    params.max_num_keypoints = 1000;
    return params;
}

}  // namespace

relocalization_map::relocalization_map()
    : scene_(synthetic_scene::shared()),
      camera_(make_synthetic_camera(scene_)),
      extractor_(extractor_params()),
      vocab_(build_tiny_vocabulary()),
      bow_db_(&vocab_),
      loop_(scene_.path(tools::path_kind::loop)) {}

data::keyframe* relocalization_map::add_keyframe(const Eigen::Matrix4d& cam_to_world) {
    auto synthetic = make_synthetic_frame(scene_, cam_to_world, 0.0, extractor_, *camera_, &vocab_);
    auto* keyfrm = new data::keyframe(synthetic.frame, &map_db_, &bow_db_);
    map_db_.add_keyframe(keyfrm);
    for (unsigned int idx = 0; idx < keyfrm->num_keypoints; ++idx) {
        // Keypoints without a certain world point stay without a landmark, so the keyframe's
        // landmark slots can have gaps.
        if (!synthetic.has_point[idx]) {
            continue;
        }
        auto* lm = new data::landmark(synthetic.keypoint_points[idx], keyfrm, &map_db_);
        // Keyframe and landmark are linked in both directions before the descriptor and the
        // viewing range are computed.
        lm->add_observation(keyfrm, idx);
        keyfrm->add_landmark(lm, idx);
        lm->compute_descriptor();
        lm->update_normal_and_depth();
        map_db_.add_landmark(lm);
    }
    bow_db_.add_keyframe(keyfrm);
    keyfrms_.push_back(keyfrm);
    return keyfrm;
}

data::frame relocalization_map::make_lost_frame(const Eigen::Matrix4d& cam_to_world) {
    auto frm = make_synthetic_frame(scene_, cam_to_world, 1.0, extractor_, *camera_, &vocab_).frame;
    frm.pose_is_valid = false;
    frm.pose_cw = Eigen::Matrix4d::Identity();
    // Must follow the change of pose_cw, or the values derived from it would still describe the
    // rendered pose.
    frm.update_pose_params();
    frm.landmarks.assign(frm.n_keypts, nullptr);
    frm.outlier_flags.assign(frm.n_keypts, false);
    return frm;
}

Eigen::Matrix4d nudge_camera(const Eigen::Matrix4d& cam_to_world) {
    Eigen::Matrix4d offset = Eigen::Matrix4d::Identity();
    offset.block<3, 3>(0, 0) =
        Eigen::AngleAxisd(3.0 * M_PI / 180.0, Eigen::Vector3d(0.2, 1.0, 0.1).normalized())
            .toRotationMatrix();
    offset.block<3, 1>(0, 3) = Eigen::Vector3d(0.08, -0.04, 0.05);
    // Multiplying on the right applies the offset in the camera's own axes, so the camera centre
    // moves by about 0.10 (the root of 0.0064 + 0.0016 + 0.0025) whatever the starting pose.
    return cam_to_world * offset;
}

}  // namespace testing
}  // namespace kestrel
