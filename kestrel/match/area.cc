/*
 * Matches in a single pass over the first frame's keypoints, keeping two tables in step: the
 * partner of each first-frame keypoint, and the holder and distance of each second-frame keypoint.
 * A later keypoint can therefore displace an earlier match. Orientation filtering runs after that
 * pass, and only the surviving matches move the search centres, so a caller that passes the same
 * points again continues from the last found positions.
 */
#include "kestrel/match/area.h"

#include <stdexcept>

#include "kestrel/data/frame.h"
#include "kestrel/match/rotation_histogram.h"

namespace kestrel {
namespace match {

unsigned int area::match_in_window(const data::frame& frm_1, const data::frame& frm_2,
                                   std::vector<cv::Point2f>& prev_matched_pts,
                                   std::vector<int>& matched_indices_2_in_frm_1,
                                   const int margin) const {
    const auto num_keypts_1 = frm_1.undist_keypts.size();
    const auto num_keypts_2 = frm_2.undist_keypts.size();
    // Checked before any output is written, so a throw leaves both caller vectors as they were.
    if (prev_matched_pts.size() != num_keypts_1) {
        throw std::out_of_range("area matcher: one previous point per initial keypoint expected");
    }
    const auto margin_f = static_cast<float>(margin);

    unsigned int num_matches = 0;
    matched_indices_2_in_frm_1.assign(num_keypts_1, -1);
    // Per keypoint of frm_2: the distance of the match that holds it, and its holder in frm_1.
    std::vector<unsigned int> matched_dists_in_frm_2(num_keypts_2, hamming_max_dist);
    std::vector<int> matched_indices_1_in_frm_2(num_keypts_2, -1);

    rotation_histogram angle_histo;

    for (unsigned int idx_1 = 0; idx_1 < num_keypts_1; ++idx_1) {
        const auto& undist_keypt_1 = frm_1.undist_keypts[idx_1];
        if (0 < undist_keypt_1.octave) {
            continue;
        }

        const auto& prev_pt = prev_matched_pts[idx_1];
        const auto indices = frm_2.get_keypoints_in_cell(prev_pt.x, prev_pt.y, margin_f, 0, 0);
        if (indices.empty()) {
            continue;
        }

        const unsigned char* const desc_1 = frm_1.descriptors.ptr<unsigned char>(idx_1);

        unsigned int best_hamm_dist = hamming_max_dist;
        unsigned int second_best_hamm_dist = hamming_max_dist;
        int best_idx_2 = -1;

        for (const auto idx_2 : indices) {
            const unsigned int hamm_dist =
                descriptor_distance(desc_1, frm_2.descriptors.ptr<unsigned char>(idx_2));

            // A keypoint held by an earlier match changes hands only for a strictly smaller
            // distance.
            if (matched_dists_in_frm_2[idx_2] <= hamm_dist) {
                // A skipped candidate does not count as second best either, so a keypoint held
                // more closely by another match cannot fail the ratio test for this one.
                continue;
            }

            if (hamm_dist < best_hamm_dist) {
                second_best_hamm_dist = best_hamm_dist;
                best_hamm_dist = hamm_dist;
                best_idx_2 = static_cast<int>(idx_2);
            } else if (hamm_dist < second_best_hamm_dist) {
                second_best_hamm_dist = hamm_dist;
            }
        }

        // Also catches the case of no usable candidate: the best distance is then still
        // hamming_max_dist, so best_idx_2 is never -1 below this check.
        if (hamming_thr_low < best_hamm_dist) {
            continue;
        }
        // With a ratio of 0.75 and a second-best distance of 40, a best distance of 30 passes and
        // 31 is rejected. A lone candidate is compared with hamming_max_dist as its second best.
        if (lowe_ratio * static_cast<float>(second_best_hamm_dist) <
            static_cast<float>(best_hamm_dist)) {
            continue;
        }

        // Take-over: the earlier holder of this keypoint loses its match.
        const int prev_idx_1 = matched_indices_1_in_frm_2[best_idx_2];
        if (0 <= prev_idx_1) {
            matched_indices_2_in_frm_1[prev_idx_1] = -1;
            // The increment below restores the count, since a take-over replaces one match with
            // another.
            --num_matches;
        }

        matched_indices_2_in_frm_1[idx_1] = best_idx_2;
        matched_indices_1_in_frm_2[best_idx_2] = static_cast<int>(idx_1);
        matched_dists_in_frm_2[best_idx_2] = best_hamm_dist;
        ++num_matches;

        if (check_orientation) {
            angle_histo.add(undist_keypt_1.angle - frm_2.undist_keypts[best_idx_2].angle, idx_1);
        }
    }

    if (check_orientation) {
        // Matches already cancelled by a take-over are not counted twice.
        for (const auto invalid_idx_1 : angle_histo.get_inconsistent_matches()) {
            if (0 <= matched_indices_2_in_frm_1[invalid_idx_1]) {
                matched_indices_2_in_frm_1[invalid_idx_1] = -1;
                --num_matches;
            }
        }
    }

    // Keypoints without a match keep their previous position as the next search centre.
    for (unsigned int idx_1 = 0; idx_1 < num_keypts_1; ++idx_1) {
        const int idx_2 = matched_indices_2_in_frm_1[idx_1];
        if (0 <= idx_2) {
            prev_matched_pts[idx_1] = frm_2.undist_keypts[idx_2].pt;
        }
    }

    return num_matches;
}

}  // namespace match
}  // namespace kestrel
