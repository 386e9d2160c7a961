#ifndef KESTREL_SOLVE_LANDMARK_POSITION_FIT_H
#define KESTREL_SOLVE_LANDMARK_POSITION_FIT_H

#include <vector>

#include "kestrel/util/sim3.h"

namespace kestrel {
namespace data {
class keyframe;
class landmark;
}  // namespace data

namespace solve {

// The similarity X1 = s12 R12 X2 + t12 between two keyframes' camera frames that best aligns
// the positions of their matched landmarks, in least squares over all matches (Umeyama's closed
// form; s12 = 1 when the scale is fixed). Match i pairs keyframe 1's landmark at keypoint i with
// `matched_lms_in_keyfrm_2[i]`; null entries and erased landmarks are passed over. A similarity
// fitted to the reprojections of the same matches agrees with it to within the landmarks' depth
// errors; where a shallow patch of wall lets a rotation stand in for a sideways move in the
// images, the positions still tell the two apart. The identity when fewer than three remain.
util::sim3 fit_similarity_to_landmark_positions(
    const data::keyframe* keyfrm_1, const data::keyframe* keyfrm_2,
    const std::vector<data::landmark*>& matched_lms_in_keyfrm_2, bool fix_scale);

}  // namespace solve
}  // namespace kestrel

#endif  // KESTREL_SOLVE_LANDMARK_POSITION_FIT_H
