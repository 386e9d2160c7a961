#ifndef KESTREL_MATCH_PROJECTION_H
#define KESTREL_MATCH_PROJECTION_H

#include <set>
#include <vector>

#include <Eigen/Core>

#include "kestrel/match/base.h"

namespace kestrel {
namespace data {
class frame;
class keyframe;
class landmark;
}  // namespace data

namespace match {

// Matches landmarks to keypoints by projecting each landmark with a known or predicted pose,
// p_c = R p_w + t, into an image and taking the keypoint of least Hamming distance within a
// window of margin x (scale factor of the searched level) around the projection. Each operation
// returns the number of matches it made.
class projection final : public base {
public:
    projection(const float lowe_ratio, const bool check_orientation)
        : base(lowe_ratio, check_orientation) {}

    ~projection() override = default;

    // Projects the landmarks of `last_frm` (not flagged as outliers) with the pose of `curr_frm`
    // and links the matched keypoints of `curr_frm` to them (distance <= 100).
    unsigned int match_with_last_frame(data::frame& curr_frm, const data::frame& last_frm,
                                       float margin) const;

    // Projects the landmarks of `keyfrm` that are not in `already_matched_lms` with the pose of
    // `curr_frm` and links free keypoints of `curr_frm` (distance <= `hamm_dist_thr`).
    unsigned int match_with_keyframe(data::frame& curr_frm, data::keyframe* keyfrm,
                                     const std::set<data::landmark*>& already_matched_lms,
                                     float margin, unsigned int hamm_dist_thr) const;

    // Matches the local landmarks at the projections the tracking module stored in them
    // (`reproj_in_tracking`, `scale_level_in_tracking`, ...); a ratio test within one octave.
    unsigned int match_with_local_landmarks(data::frame& frm,
                                            const std::vector<data::landmark*>& local_landmarks,
                                            float margin) const;

    // Mutual matches between two keyframes related by the similarity (s12, R12, t12) that maps
    // camera-2 into camera-1 coordinates: entry i of `matched_lms_in_keyfrm_1` (one per keypoint
    // of keyfrm_1; non-null entries are kept as already matched) becomes the landmark of keyfrm_2
    // matched both ways. Returns the number of new mutual matches.
    unsigned int match_keyframes_both_ways(data::keyframe* keyfrm_1, data::keyframe* keyfrm_2,
                                           std::vector<data::landmark*>& matched_lms_in_keyfrm_1,
                                           float s_12, const Eigen::Matrix3d& rot_12,
                                           const Eigen::Vector3d& trans_12, float margin) const;

    // Projects `candidate_lms` into `keyfrm` with the similarity `sim3_cw` (world to keyframe,
    // scale removed) and fills free entries of `matched_lms_in_keyfrm` (one per keypoint;
    // distance <= 50).
    unsigned int match_with_transformed_landmarks(
        data::keyframe* keyfrm, const Eigen::Matrix4d& sim3_cw,
        const std::vector<data::landmark*>& candidate_lms,
        std::vector<data::landmark*>& matched_lms_in_keyfrm, float margin) const;
};

}  // namespace match
}  // namespace kestrel

#endif  // KESTREL_MATCH_PROJECTION_H
