/*
 * Estimates a frame's pose by linking landmarks to its keypoints and refining over those links.
 * The strategies differ in how they find the links and where the pose starts, but share the same
 * gates: enough matches before the optimisation, and enough links left after outliers are
 * discarded. The frame itself carries the state between the steps, through its pose, landmark
 * links and outlier flags, so their order matters.
 */
#include "kestrel/module/frame_tracker.h"

#include <algorithm>
#include <vector>

#include <spdlog/spdlog.h>

#include "kestrel/camera/base.h"
#include "kestrel/data/frame.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/match/bow_tree.h"
#include "kestrel/match/projection.h"
#include "kestrel/match/robust.h"

namespace kestrel {
namespace module {

namespace {

void clear_landmarks(data::frame& frm) {
    std::fill(frm.landmarks.begin(), frm.landmarks.end(), nullptr);
}

}  // namespace

frame_tracker::frame_tracker(camera::base* camera, const unsigned int num_matches_thr)
    : camera_(camera), num_matches_thr_(num_matches_thr), pose_optimizer_(4, 10) {}

// The predicted pose must be set before matching, because the matcher projects the last frame's
// landmarks with the pose stored in the current frame.
bool frame_tracker::motion_based_track(data::frame& curr_frm, const data::frame& last_frm,
                                       const Eigen::Matrix4d& velocity) const {
    const match::projection projection_matcher(0.9, true);

    // Constant velocity: the last step's relative motion applied once more.
    curr_frm.set_cam_pose(velocity * last_frm.pose_cw);

    // Old links must go, since the final count covers each link the frame holds, whoever made it.
    clear_landmarks(curr_frm);
    const float margin = camera_->setup_type == camera::setup_type::Stereo ? 10.0f : 20.0f;
    auto num_matches = projection_matcher.match_with_last_frame(curr_frm, last_frm, margin);

    // The retry keeps the predicted pose and doubles the margin, from 10 to 20 for stereo and from
    // 20 to 40 otherwise. Clearing first drops the links of the narrow search.
    if (num_matches < num_matches_thr_) {
        // A wider window for a motion that changed more than predicted.
        clear_landmarks(curr_frm);
        num_matches = projection_matcher.match_with_last_frame(curr_frm, last_frm, 2 * margin);
    }
    if (num_matches < num_matches_thr_) {
        spdlog::debug("motion based tracking failed: {} matches < {}", num_matches,
                      num_matches_thr_);
        return false;
    }

    pose_optimizer_.optimize(curr_frm);

    // The count is taken again because the optimisation may flag links as outliers: with a
    // threshold of 20, 25 matches of which 7 are flagged leave 18, and tracking fails.
    const auto num_valid_matches = discard_outliers(curr_frm);
    if (num_valid_matches < num_matches_thr_) {
        spdlog::debug("motion based tracking failed: {} inlier matches < {}", num_valid_matches,
                      num_matches_thr_);
        return false;
    }
    spdlog::debug("motion based tracking: {} matches, {} inliers", num_matches, num_valid_matches);
    return true;
}

bool frame_tracker::bow_match_based_track(data::frame& curr_frm, const data::frame& last_frm,
                                          data::keyframe* ref_keyfrm) const {
    const match::bow_tree bow_matcher(0.7, true);

    curr_frm.compute_bow();

    std::vector<data::landmark*> matched_lms_in_curr;
    const auto num_matches =
        bow_matcher.match_frame_to_keyframe(ref_keyfrm, curr_frm, matched_lms_in_curr);
    return track_with_matches(curr_frm, last_frm, matched_lms_in_curr, num_matches,
                              "bow match based");
}

// The orientation check is off, so the exhaustive search skips the rotation histogram and relies
// on the RANSAC to remove wrong pairs. The match count tested afterwards is therefore already a
// count of RANSAC inliers.
bool frame_tracker::robust_match_based_track(data::frame& curr_frm, const data::frame& last_frm,
                                             data::keyframe* ref_keyfrm) const {
    const match::robust robust_matcher(0.8, false);

    std::vector<data::landmark*> matched_lms_in_curr;
    const auto num_matches =
        robust_matcher.match_with_essential_check(curr_frm, ref_keyfrm, matched_lms_in_curr);
    return track_with_matches(curr_frm, last_frm, matched_lms_in_curr, num_matches,
                              "robust match based");
}

bool frame_tracker::track_with_matches(data::frame& curr_frm, const data::frame& last_frm,
                                       const std::vector<data::landmark*>& matched_lms_in_curr,
                                       const unsigned int num_matches, const char* method) const {
    // Failing here leaves the frame's pose and links as they were.
    if (num_matches < num_matches_thr_) {
        spdlog::debug("{} tracking failed: {} matches < {}", method, num_matches, num_matches_thr_);
        return false;
    }

    // The vector replaces all links and needs an entry for each keypoint, because
    // `discard_outliers` reads it with bounds-checked access up to `n_keypts`.
    curr_frm.landmarks = matched_lms_in_curr;
    // Matching against the keyframe yields no pose, so the last frame's serves as the starting
    // point for the refinement.
    curr_frm.set_cam_pose(last_frm.pose_cw);

    pose_optimizer_.optimize(curr_frm);

    const auto num_valid_matches = discard_outliers(curr_frm);
    if (num_valid_matches < num_matches_thr_) {
        spdlog::debug("{} tracking failed: {} inlier matches < {}", method, num_valid_matches,
                      num_matches_thr_);
        return false;
    }
    spdlog::debug("{} tracking: {} matches, {} inliers", method, num_matches, num_valid_matches);
    return true;
}

// Must run after the optimisation. Flags are cleared only where a landmark was linked; keypoints
// without one are skipped with their flag unchanged.
unsigned int frame_tracker::discard_outliers(data::frame& curr_frm) const {
    unsigned int num_valid_matches = 0;
    for (unsigned int idx = 0; idx < curr_frm.n_keypts; ++idx) {
        auto* lm = curr_frm.landmarks.at(idx);
        if (!lm) {
            continue;
        }
        if (curr_frm.outlier_flags.at(idx)) {
            curr_frm.landmarks.at(idx) = nullptr;
            curr_frm.outlier_flags.at(idx) = false;
            // Not searched again in this frame's local-map matching.
            lm->is_observable_in_tracking = false;
            lm->local_search_frame_id = curr_frm.id;
            continue;
        }
        ++num_valid_matches;
    }
    return num_valid_matches;
}

}  // namespace module
}  // namespace kestrel
