#ifndef KESTREL_MODULE_FRAME_TRACKER_H
#define KESTREL_MODULE_FRAME_TRACKER_H

#include <vector>

#include <Eigen/Core>

#include "kestrel/optimize/pose_optimizer.h"

namespace kestrel {
namespace camera {
class base;
}  // namespace camera
namespace data {
class frame;
class keyframe;
class landmark;
}  // namespace data

namespace module {

// The three ways of estimating the current frame's pose from the previous step while tracking:
// the constant-velocity prediction T_curr = V T_last with projection matching against the last
// frame, bag-of-words matching against the reference keyframe, and exhaustive matching against
// it verified by an essential matrix. Each links landmarks to the frame's keypoints, refines the
// pose over them and succeeds when at least the minimum number of inliers remains.
class frame_tracker {
public:
    frame_tracker(camera::base* camera, unsigned int num_matches_thr);

    // Each strategy writes the current frame's pose, landmark links and outlier flags; a failed
    // one leaves what it wrote for the next strategy to overwrite.
    bool motion_based_track(data::frame& curr_frm, const data::frame& last_frm,
                            const Eigen::Matrix4d& velocity) const;
    bool bow_match_based_track(data::frame& curr_frm, const data::frame& last_frm,
                               data::keyframe* ref_keyfrm) const;
    bool robust_match_based_track(data::frame& curr_frm, const data::frame& last_frm,
                                  data::keyframe* ref_keyfrm) const;

    // Unlinks the landmarks flagged as outliers (clearing their flags and excluding them from
    // this frame's local search) and returns the number of links left.
    unsigned int discard_outliers(data::frame& curr_frm) const;

private:
    // The step the matching strategies against the reference keyframe share: fails (logged under
    // `method`) below the minimum number of matches, else links the matched landmarks, starts
    // from the last frame's pose, refines it and fails below the minimum number of inliers.
    bool track_with_matches(data::frame& curr_frm, const data::frame& last_frm,
                            const std::vector<data::landmark*>& matched_lms_in_curr,
                            unsigned int num_matches, const char* method) const;

    camera::base* const camera_;
    const unsigned int num_matches_thr_;
    const optimize::pose_optimizer pose_optimizer_;
};

}  // namespace module
}  // namespace kestrel

#endif  // KESTREL_MODULE_FRAME_TRACKER_H
