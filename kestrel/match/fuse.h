#ifndef KESTREL_MATCH_FUSE_H
#define KESTREL_MATCH_FUSE_H

#include <unordered_set>
#include <vector>

#include <Eigen/Core>

#include "kestrel/match/base.h"

namespace kestrel {
namespace data {
class keyframe;
class landmark;
}  // namespace data

namespace match {

// Projects landmarks into a keyframe (p_c = R p_w + t) and matches each to the keypoint of least
// Hamming distance (<= 50) near its projection, within its predicted pyramid level or one level
// finer and within the 95 % chi-square reprojection bound of that keypoint's level. A match on a
// free keypoint adds the observation; a match on a keypoint that holds another landmark merges
// the two duplicates, the one with more observations surviving.
class fuse final : public base {
public:
    fuse(const float lowe_ratio, const bool check_orientation)
        : base(lowe_ratio, check_orientation) {}

    ~fuse() override = default;

    // Both merge the given landmarks into the keyframe; each returns the number of matches.
    unsigned int merge_into_keyframe_from_set(data::keyframe* keyfrm,
                                              const std::unordered_set<data::landmark*>& lms,
                                              float margin) const;
    unsigned int merge_into_keyframe_from_list(data::keyframe* keyfrm,
                                               const std::vector<data::landmark*>& lms,
                                               float margin) const;

    // Projects `lms_to_check` with the similarity `sim3_cw` (world to keyframe) and, without
    // merging, reports for each the landmark of the keyframe it duplicates (`duplicated_lms`, one
    // entry per landmark to check, null where none); free matched keypoints get the observation.
    // Returns the number of matches.
    unsigned int find_duplicates_through_similarity(
        data::keyframe* keyfrm, const Eigen::Matrix4d& sim3_cw,
        const std::vector<data::landmark*>& lms_to_check, float margin,
        std::vector<data::landmark*>& duplicated_lms) const;

private:
    template <typename T>
    unsigned int merge_into_keyframe(data::keyframe* keyfrm, const T& lms, float margin) const;
};

}  // namespace match
}  // namespace kestrel

#endif  // KESTREL_MATCH_FUSE_H
