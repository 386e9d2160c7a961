/*
 * Matches descriptors only between keypoints that the two feature vectors file under a shared
 * node, which spares a comparison of all pairs. Both matchers follow the same path: take a
 * keypoint with a live landmark, find its two nearest candidates on the other side, apply the
 * strict threshold and the ratio test, then drop matches with an inconsistent rotation. Assignment
 * is greedy, so a candidate once taken is not offered to later keypoints, and the result depends
 * on the visiting order.
 */
#include "kestrel/match/bow_tree.h"

#include "kestrel/data/feature_vector.h"
#include "kestrel/data/frame.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/match/rotation_histogram.h"
#include "kestrel/match/shared_nodes.h"

namespace kestrel {
namespace match {

namespace {

// The best and second-best Hamming distances of `desc` to the rows `indices` of `descriptors`
// that `usable` admits; a new best pushes the old best into second place.
template <typename Usable>
int find_best_two(const unsigned char* desc, const cv::Mat& descriptors,
                  const std::vector<unsigned int>& indices, Usable usable, unsigned int& best_dist,
                  unsigned int& second_best_dist) {
    // Both outputs are overwritten here, and -1 is returned when no candidate is admitted or none
    // is closer than hamming_max_dist. Distances 40, 25, 30 in that order give best 25 and second
    // best 30.
    best_dist = hamming_max_dist;
    second_best_dist = hamming_max_dist;
    int best_idx = -1;
    for (const auto idx : indices) {
        if (!usable(idx)) {
            continue;
        }
        const unsigned int dist = descriptor_distance(desc, descriptors.ptr<unsigned char>(idx));
        if (dist < best_dist) {
            second_best_dist = best_dist;
            best_dist = dist;
            best_idx = static_cast<int>(idx);
        } else if (dist < second_best_dist) {
            // An equal distance lands here too: the first index stays best and the tie becomes
            // second best, which fails any ratio below 1 unless the distance is 0.
            second_best_dist = dist;
        }
    }
    return best_idx;
}

// Landmark slots can be null, so the pointer is tested before the erase flag is read.
bool is_live(const data::landmark* lm) { return lm && !lm->will_be_erased(); }

}  // namespace

// The result is indexed by the frame's keypoints and holds the keyframe's landmarks, so a match
// passes a landmark from the keyframe to a frame keypoint.
unsigned int bow_tree::match_frame_to_keyframe(
    data::keyframe* keyfrm, data::frame& frm,
    std::vector<data::landmark*>& matched_lms_in_frm) const {
    unsigned int num_matches = 0;
    const auto num_frm_keypts = frm.undist_keypts.size();
    matched_lms_in_frm.assign(num_frm_keypts, nullptr);
    rotation_histogram angle_histo;

    // A local copy of the slots, so the size checked and the entries read below stay the same
    // throughout the matching.
    const auto keyfrm_lms = keyfrm->get_landmarks();

    for_each_shared_node(
        keyfrm->feature_vector, frm.bow_feat_vec,
        [&](const std::vector<unsigned int>& keyfrm_indices,
            const std::vector<unsigned int>& frm_indices) {
            for (const auto idx_keyfrm : keyfrm_indices) {
                if (idx_keyfrm >= keyfrm_lms.size() || !is_live(keyfrm_lms[idx_keyfrm])) {
                    continue;
                }
                unsigned int best_dist = hamming_max_dist;
                unsigned int second_best_dist = hamming_max_dist;
                const int best_idx = find_best_two(
                    keyfrm->descriptors.ptr<unsigned char>(idx_keyfrm), frm.descriptors,
                    frm_indices,
                    [&](const unsigned int idx_frm) {
                        // The output doubles as the taken marker: a non-null slot is already
                        // matched. Taken keypoints are left out of the second-best distance as
                        // well.
                        return idx_frm < num_frm_keypts && !matched_lms_in_frm[idx_frm];
                    },
                    best_dist, second_best_dist);

                // The index is tested first because -1 must not reach the array accesses below.
                if (best_idx < 0 || hamming_thr_low < best_dist ||
                    lowe_ratio * static_cast<float>(second_best_dist) <
                        static_cast<float>(best_dist)) {
                    continue;
                }
                matched_lms_in_frm[best_idx] = keyfrm_lms[idx_keyfrm];
                ++num_matches;
                if (check_orientation) {
                    // Recorded under the frame index, since the removal below uses the histogram's
                    // entries to index the output.
                    angle_histo.add(keyfrm->undist_keypoints.at(idx_keyfrm).angle -
                                        frm.undist_keypts[best_idx].angle,
                                    best_idx);
                }
            }
        });

    if (check_orientation) {
        for (const auto idx : angle_histo.get_inconsistent_matches()) {
            matched_lms_in_frm.at(idx) = nullptr;
            // No check for an empty slot is needed, because matches are never displaced in the
            // loop above and each frame keypoint is recorded at most once.
            --num_matches;
        }
    }
    return num_matches;
}

// Differs from the frame matcher in that both sides need a live landmark, and in that the result
// is indexed by the first keyframe's keypoints while holding the second's landmarks.
unsigned int bow_tree::match_keyframe_pair(
    data::keyframe* keyfrm_1, data::keyframe* keyfrm_2,
    std::vector<data::landmark*>& matched_lms_in_keyfrm_1) const {
    unsigned int num_matches = 0;
    const auto lms_1 = keyfrm_1->get_landmarks();
    const auto lms_2 = keyfrm_2->get_landmarks();
    matched_lms_in_keyfrm_1.assign(lms_1.size(), nullptr);
    // The output is indexed by keyframe 1, so it cannot tell which keypoints of keyframe 2 are
    // taken; this separate table keeps the matching one to one.
    std::vector<bool> is_already_matched_in_keyfrm_2(lms_2.size(), false);
    rotation_histogram angle_histo;

    for_each_shared_node(keyfrm_1->feature_vector, keyfrm_2->feature_vector,
                         [&](const std::vector<unsigned int>& indices_1,
                             const std::vector<unsigned int>& indices_2) {
                             for (const auto idx_1 : indices_1) {
                                 if (idx_1 >= lms_1.size() || !is_live(lms_1[idx_1])) {
                                     continue;
                                 }
                                 unsigned int best_dist = hamming_max_dist;
                                 unsigned int second_best_dist = hamming_max_dist;
                                 const int best_idx_2 = find_best_two(
                                     keyfrm_1->descriptors.ptr<unsigned char>(idx_1),
                                     keyfrm_2->descriptors, indices_2,
                                     [&](const unsigned int idx_2) {
                                         // The bound check comes first, as it protects both
                                         // lookups after it.
                                         return idx_2 < lms_2.size() && is_live(lms_2[idx_2]) &&
                                                !is_already_matched_in_keyfrm_2[idx_2];
                                     },
                                     best_dist, second_best_dist);

                                 if (best_idx_2 < 0 || hamming_thr_low < best_dist ||
                                     lowe_ratio * static_cast<float>(second_best_dist) <
                                         static_cast<float>(best_dist)) {
                                     continue;
                                 }
                                 matched_lms_in_keyfrm_1[idx_1] = lms_2[best_idx_2];
                                 is_already_matched_in_keyfrm_2[best_idx_2] = true;
                                 ++num_matches;
                                 if (check_orientation) {
                                     // Here the index of keyframe 1 is recorded, to suit this
                                     // output's indexing.
                                     angle_histo.add(
                                         keyfrm_1->undist_keypoints.at(idx_1).angle -
                                             keyfrm_2->undist_keypoints.at(best_idx_2).angle,
                                         idx_1);
                                 }
                             }
                         });

    if (check_orientation) {
        for (const auto idx : angle_histo.get_inconsistent_matches()) {
            matched_lms_in_keyfrm_1.at(idx) = nullptr;
            --num_matches;
        }
    }
    return num_matches;
}

}  // namespace match
}  // namespace kestrel
