#ifndef KESTREL_MATCH_ROBUST_H
#define KESTREL_MATCH_ROBUST_H

#include <utility>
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

// Matches keypoints without a pose prediction: an exhaustive descriptor search (optionally
// verified by an essential-matrix RANSAC), and the search for untriangulated keypoint pairs of
// two posed keyframes under shared vocabulary nodes and the epipolar constraint b1 . (E12 b2) = 0.
class robust final : public base {
public:
    robust(const float lowe_ratio, const bool check_orientation)
        : base(lowe_ratio, check_orientation) {}

    ~robust() override = default;

    // Pairs (frame keypoint index, keyframe keypoint index) by increasing frame index: each
    // keyframe keypoint with a landmark takes the best free frame keypoint (distance <= 50 and
    // the ratio test). Returns the number of pairs.
    unsigned int match_exhaustively(const data::frame& frm, data::keyframe* keyfrm,
                                    std::vector<std::pair<int, int>>& matches) const;

    // The exhaustive pairs that an essential-matrix RANSAC keeps as inliers: one entry per frame
    // keypoint, the keyframe landmark or null. Returns the number of matches (0 when the solver
    // found no valid model).
    unsigned int match_with_essential_check(const data::frame& frm, data::keyframe* keyfrm,
                                            std::vector<data::landmark*>& matched_lms_in_frm) const;

    // Pairs (keyframe-1 index, keyframe-2 index) of keypoints without landmarks, by increasing
    // keyframe-1 index, that share a vocabulary node, lie away from the epipole and within
    // 0.2 degrees x scale of the epipolar plane of E_12. Returns the number of pairs.
    unsigned int match_keypoints_for_triangulation(
        data::keyframe* keyfrm_1, data::keyframe* keyfrm_2, const Eigen::Matrix3d& E_12,
        std::vector<std::pair<unsigned int, unsigned int>>& matched_idx_pairs) const;
};

}  // namespace match
}  // namespace kestrel

#endif  // KESTREL_MATCH_ROBUST_H
