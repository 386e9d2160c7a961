#ifndef KESTREL_OPTIMIZE_TRANSFORM_OPTIMIZER_H
#define KESTREL_OPTIMIZE_TRANSFORM_OPTIMIZER_H

#include <vector>

#include "kestrel/util/sim3.h"

namespace kestrel {
namespace data {
class keyframe;
class landmark;
}  // namespace data

namespace optimize {

// Refines the similarity S12 from keyframe 2's camera frame to keyframe 1's by minimising the
// Huber-robustified reprojection errors of the matched landmarks in both directions (landmark of
// keyframe 2 into keyframe 1 through S12, landmark of keyframe 1 into keyframe 2 through
// S12^-1), in two passes separated by the removal of the matches whose chi2 reaches the bound.
// The first pass leaves out the matches that already reach the bound at the given similarity.
class transform_optimizer {
public:
    // `num_iter` is the iteration count of the second pass.
    transform_optimizer(bool fix_scale, unsigned int num_iter = 10);
    virtual ~transform_optimizer();

    // `matched_lms_in_keyfrm_2[i1]` is the landmark of keyframe 2 matched to keypoint i1 of
    // keyframe 1, or null; outliers are set to null. Returns the number of inlier matches, 0 when
    // fewer than 10 survive the first pass; S12 is replaced by the refined similarity otherwise.
    unsigned int optimize(data::keyframe* keyfrm_1, data::keyframe* keyfrm_2,
                          std::vector<data::landmark*>& matched_lms_in_keyfrm_2,
                          util::sim3& sim3_12, float chi_sq) const;

    // Fewer surviving matches than this end the optimisation after the first pass.
    static constexpr unsigned int min_num_inliers = 10;

private:
    const bool fix_scale_;
    const unsigned int num_iter_;
};

}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_TRANSFORM_OPTIMIZER_H
