#ifndef KESTREL_MATCH_AREA_H
#define KESTREL_MATCH_AREA_H

#include <vector>

#include <opencv2/core/types.hpp>

#include "kestrel/match/base.h"

namespace kestrel {
namespace data {
class frame;
}

namespace match {

// Matches the keypoints of the frame that starts a map initialisation with a later frame by
// searching a square window around where each was last found: the best Hamming distance in the
// window, under the strict threshold and the ratio test, with a current keypoint changing hands
// only to a strictly better match.
class area final : public base {
public:
    area(const float lowe_ratio, const bool check_orientation)
        : base(lowe_ratio, check_orientation) {}

    ~area() override = default;

    // Matches the octave-0 keypoints of `frm_1` with octave-0 keypoints of `frm_2` within
    // `margin` pixels of `prev_matched_pts` (one per keypoint of `frm_1`), which take the matched
    // positions; `matched_indices_2_in_frm_1` gets the index in `frm_2` or -1 per keypoint.
    // Returns the number of matches.
    unsigned int match_in_window(const data::frame& frm_1, const data::frame& frm_2,
                                 std::vector<cv::Point2f>& prev_matched_pts,
                                 std::vector<int>& matched_indices_2_in_frm_1, int margin) const;
};

}  // namespace match
}  // namespace kestrel

#endif  // KESTREL_MATCH_AREA_H
