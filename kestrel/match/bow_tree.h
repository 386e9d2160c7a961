#ifndef KESTREL_MATCH_BOW_TREE_H
#define KESTREL_MATCH_BOW_TREE_H

#include <vector>

#include "kestrel/match/base.h"

namespace kestrel {
namespace data {
class frame;
class keyframe;
class landmark;
}  // namespace data

namespace match {

// Matches the keypoints of two images without a pose: descriptors are compared only between
// keypoints that the vocabulary put under the same node of their feature vectors, with the
// strict Hamming threshold, the ratio test and optionally the rotation-consistency filter.
class bow_tree final : public base {
public:
    bow_tree(const float lowe_ratio, const bool check_orientation)
        : base(lowe_ratio, check_orientation) {}

    ~bow_tree() override = default;

    // `matched_lms_in_frm` becomes one entry per frame keypoint: the landmark of `keyfrm` matched
    // to it, or null. Returns the number of matches.
    unsigned int match_frame_to_keyframe(data::keyframe* keyfrm, data::frame& frm,
                                         std::vector<data::landmark*>& matched_lms_in_frm) const;

    // `matched_lms_in_keyfrm_1` becomes one entry per keypoint of `keyfrm_1`: the landmark of
    // `keyfrm_2` matched to it, or null. Returns the number of matches.
    unsigned int match_keyframe_pair(data::keyframe* keyfrm_1, data::keyframe* keyfrm_2,
                                     std::vector<data::landmark*>& matched_lms_in_keyfrm_1) const;
};

}  // namespace match
}  // namespace kestrel

#endif  // KESTREL_MATCH_BOW_TREE_H
