/*
 * Finds which landmarks belong to which keypoints by taking a landmark's expected image position
 * and comparing descriptors only around it. The common path is to drop unusable landmarks, obtain
 * a projection and a pyramid level, turn the level into a search radius, collect the keypoints
 * nearby, take the one of least Hamming distance and accept it under a threshold. Most matches are
 * written into the caller's landmark vector at once, so later landmarks see those keypoints as
 * held and the input order matters. The two-way keyframe matching instead collects both directions
 * first and keeps the pairs that agree.
 */
#include "kestrel/match/projection.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "kestrel/camera/base.h"
#include "kestrel/data/frame.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/match/rotation_histogram.h"

namespace kestrel {
namespace match {

namespace {

// A landmark descriptor that can be compared: one row of 32 bytes (empty until computed).
bool is_comparable(const cv::Mat& desc) {
    // The product is the row width in bytes, so 32 one-byte columns give 32 and pass. The
    // raw-pointer comparisons further down read the row without any size check, so each landmark
    // descriptor has to pass here first.
    return !desc.empty() && desc.cols * desc.elemSize() >= 32;
}

// The scale factor of `level`, or a non-finite value for a level the table lacks, which makes
// the cell query return nothing.
float scale_factor_at(const std::vector<float>& scale_factors, const int level) {
    // The NaN survives the multiplication by the margin, so callers need no separate branch for a
    // predicted level outside the table.
    if (level < 0 || static_cast<unsigned int>(level) >= scale_factors.size()) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    return scale_factors[level];
}

// Whether the world point lies within the landmark's valid distance range from the camera
// centre, and (with `check_view`) is seen within 60 degrees of the landmark's mean normal.
bool passes_distance_and_view(data::landmark* lm, const Eigen::Vector3d& pos_w,
                              const Eigen::Vector3d& cam_center, const bool check_view,
                              float& dist) {
    const Eigen::Vector3d cam_to_lm = pos_w - cam_center;
    // `dist` is written before any test and is therefore set even when the result is false.
    // Callers reuse it to predict the pyramid level.
    dist = static_cast<float>(cam_to_lm.norm());
    if (dist < lm->get_min_valid_distance() || lm->get_max_valid_distance() < dist) {
        return false;
    }
    // For a unit normal the dot product is dist * cos(angle), and cos 60° = 0.5. At dist = 4 the
    // dot product must reach 2, so 1.5 is rejected. Multiplying instead of dividing keeps a zero
    // distance harmless.
    return !check_view || 0.5 * dist <= cam_to_lm.dot(lm->get_obs_mean_normal());
}

// The keypoint of least Hamming distance to `lm_desc` among `indices` whose octave lies in
// [min_level, max_level] (signed) and for which `skip` is false; the first on ties.
template <typename Skip>
int find_best(const cv::Mat& lm_desc, const cv::Mat& descriptors,
              const std::vector<cv::KeyPoint>& keypts, const std::vector<unsigned int>& indices,
              const int min_level, const int max_level, Skip skip, unsigned int& best_dist) {
    // Starting at the maximum with a strict comparison below means that a candidate exactly at
    // `hamming_max_dist` is not chosen. The result is then -1 and `best_dist` stays at the
    // maximum.
    best_dist = hamming_max_dist;
    int best_idx = -1;
    // The pointer looks into the data of `lm_desc`, which must be non-empty and stay alive for the
    // whole loop.
    const unsigned char* const desc = lm_desc.ptr<unsigned char>(0);
    for (const auto idx : indices) {
        const int octave = keypts[idx].octave;
        // `skip` is evaluated last, so it runs only for keypoints inside the octave band.
        if (octave < min_level || max_level < octave || skip(idx)) {
            continue;
        }
        const unsigned int dist = descriptor_distance(desc, descriptors.ptr<unsigned char>(idx));
        if (dist < best_dist) {
            best_dist = dist;
            best_idx = static_cast<int>(idx);
        }
    }
    return best_idx;
}

// The descriptor, world position and image projection with (rot_cw, trans_cw) of a landmark
// about to be searched for; false when its descriptor cannot be compared or it does not
// project into the image.
bool project_comparable(data::landmark* lm, const camera::base& camera,
                        const Eigen::Matrix3d& rot_cw, const Eigen::Vector3d& trans_cw,
                        cv::Mat& lm_desc, Eigen::Vector3d& pos_w, Eigen::Vector2d& reproj) {
    // The descriptor is checked before the position is read, so on that failure `pos_w` and
    // `reproj` keep whatever they held and must not be used.
    lm_desc = lm->get_descriptor();
    if (!is_comparable(lm_desc)) {
        return false;
    }
    // The position is handed back so that the caller's distance test uses the very point that was
    // projected, not a second read of the landmark.
    pos_w = lm->get_pos_in_world();
    float x_right = 0.0f;
    // The right-image coordinate is dropped here, so the searches built on this helper apply no
    // stereo check.
    return camera.reproject_to_image(rot_cw, trans_cw, pos_w, reproj, x_right);
}

// The keypoint of `keyfrm` of least distance to `lm_desc` within the margin (scaled to the
// predicted level) around `reproj` and in the octave band [pred_level - 1, pred_level], skipping
// those `skip` flags; -1 when there is none.
template <typename Skip>
int search_keyframe_window(const data::keyframe& keyfrm, const cv::Mat& lm_desc,
                           const Eigen::Vector2d& reproj, const int pred_level, const float margin,
                           Skip skip, unsigned int& best_dist) {
    best_dist = hamming_max_dist;
    // The window grows with the level: a margin of 10 at a level with scale factor 1.44 searches a
    // radius of 14.4.
    const float margin_at_level = margin * scale_factor_at(keyfrm.scale_factors, pred_level);
    const auto indices = keyfrm.get_keypoints_in_cell(reproj(0), reproj(1), margin_at_level);
    if (indices.empty()) {
        return -1;
    }
    // The cell query above got no level limits, so the octave band has to be enforced here.
    return find_best(lm_desc, keyfrm.descriptors, keyfrm.undist_keypoints, indices, pred_level - 1,
                     pred_level, skip, best_dist);
}

// With these limits the octave test in `find_best` rejects nothing. The frame searches pass their
// band to the cell query instead, so a second band here would be redundant.
constexpr int no_level_limit_low = std::numeric_limits<int>::min();
constexpr int no_level_limit_high = std::numeric_limits<int>::max();

// The keypoint of `frm` among `indices`, at any octave, of least distance to `lm_desc`, skipping
// those `skip` flags; -1 when there is none.
template <typename Skip>
int search_frame_candidates(const data::frame& frm, const cv::Mat& lm_desc,
                            const std::vector<unsigned int>& indices, Skip skip,
                            unsigned int& best_dist) {
    // Set before the early return so that the caller always reads a defined distance.
    best_dist = hamming_max_dist;
    if (indices.empty()) {
        return -1;
    }
    return find_best(lm_desc, frm.descriptors, frm.undist_keypts, indices, no_level_limit_low,
                     no_level_limit_high, skip, best_dist);
}

// Clears the matches of the histogram's inconsistent indices and lowers the count.
template <typename T>
void remove_inconsistent(const rotation_histogram& angle_histo, std::vector<T*>& matches,
                         unsigned int& num_matches) {
    // The histogram must have been filled with indices into `matches`, that is, with the keypoint
    // index of the current frame and not the index on the source side.
    for (const auto idx : angle_histo.get_inconsistent_matches()) {
        matches.at(idx) = nullptr;
        --num_matches;
    }
}

}  // namespace

// Projects the landmarks of the last frame with the pose already stored in `curr_frm`, which
// therefore has to hold an estimate before the call. The octave band comes from the octave at
// which the last frame saw the landmark, not from a distance-based prediction, and no distance or
// view-angle test is made.
unsigned int projection::match_with_last_frame(data::frame& curr_frm, const data::frame& last_frm,
                                               const float margin) const {
    unsigned int num_matches = 0;
    rotation_histogram angle_histo;

    const Eigen::Matrix3d rot_cw = curr_frm.rot_cw;
    const Eigen::Vector3d trans_cw = curr_frm.trans_cw;
    const Eigen::Vector3d cam_center = curr_frm.cam_center;

    // The current camera centre in the last camera's coordinates tells whether the camera moved
    // forward or backward by more than the baseline (stereo and RGBD setups only).
    const double z = (last_frm.rot_cw * cam_center + last_frm.trans_cw)(2);
    const auto* const camera = curr_frm.camera;
    const bool is_monocular = camera->setup_type == camera::setup_type::Monocular;
    // With equal rotations, a baseline of 0.1 and a move of 0.3 along the last optical axis, z =
    // 0.3 and the motion counts as forward. A move of 0.05 sets neither flag and leaves the
    // symmetric octave band.
    const bool assume_forward = !is_monocular && camera->true_baseline < z;
    const bool assume_backward = !is_monocular && camera->true_baseline < -z;
    const int num_levels = static_cast<int>(curr_frm.n_scale_levels);

    // Landmarks and keypoints are parallel arrays and the loop indexes both, so it stops at the
    // shorter one.
    const auto num_last = std::min(last_frm.landmarks.size(), last_frm.undist_keypts.size());
    for (unsigned int idx_last = 0; idx_last < num_last; ++idx_last) {
        data::landmark* const lm = last_frm.landmarks[idx_last];
        // A keypoint beyond the end of the outlier flags counts as an inlier.
        if (!lm || (idx_last < last_frm.outlier_flags.size() && last_frm.outlier_flags[idx_last])) {
            continue;
        }
        const cv::Mat lm_desc = lm->get_descriptor();
        if (!is_comparable(lm_desc)) {
            continue;
        }

        Eigen::Vector2d reproj;
        float x_right = 0.0f;
        if (!camera->reproject_to_image(rot_cw, trans_cw, lm->get_pos_in_world(), reproj,
                                        x_right)) {
            continue;
        }

        const int last_octave = last_frm.undist_keypts[idx_last].octave;
        const float margin_at_level = margin * scale_factor_at(curr_frm.scale_factors, last_octave);
        std::vector<unsigned int> indices;
        // Moving closer makes a feature larger, so it reappears at the same or a coarser octave;
        // moving away does the opposite. With 8 levels and a last octave of 3, the bands are 3 to
        // 7 going forward, 0 to 3 going backward and 2 to 4 otherwise.
        if (assume_forward) {
            indices = curr_frm.get_keypoints_in_cell(reproj(0), reproj(1), margin_at_level,
                                                     last_octave, num_levels - 1);
        } else if (assume_backward) {
            indices = curr_frm.get_keypoints_in_cell(reproj(0), reproj(1), margin_at_level, 0,
                                                     last_octave);
        } else {
            indices = curr_frm.get_keypoints_in_cell(reproj(0), reproj(1), margin_at_level,
                                                     last_octave - 1, last_octave + 1);
        }
        unsigned int best_dist = hamming_max_dist;
        const int best_idx = search_frame_candidates(
            curr_frm, lm_desc, indices,
            [&](const unsigned int idx) {
                // Only a landmark that has observations blocks its keypoint; one without any may
                // be replaced by the match found here. The checked access requires `landmarks` to
                // have an entry for each keypoint the query can return.
                const data::landmark* const held = curr_frm.landmarks.at(idx);
                if (held && held->has_observation()) {
                    return true;
                }
                const float cand_x_right =
                    idx < curr_frm.x_rights.size() ? curr_frm.x_rights[idx] : -1.0f;
                // A candidate with a right-image coordinate must also agree there: with a scaled
                // margin of 18, coordinates 200 and 225 differ by 25 and the candidate is skipped.
                // A value of zero or less means there is none, and the test does not apply.
                return 0 < cand_x_right && margin_at_level < std::abs(x_right - cand_x_right);
            },
            best_dist);

        // A distance equal to the threshold is still accepted.
        if (best_idx < 0 || hamming_thr_high < best_dist) {
            continue;
        }
        curr_frm.landmarks.at(best_idx) = lm;
        ++num_matches;
        if (check_orientation) {
            // The vote is stored under the current frame's keypoint index because the clean-up
            // clears `curr_frm.landmarks` by that index.
            angle_histo.add(
                last_frm.undist_keypts[idx_last].angle - curr_frm.undist_keypts[best_idx].angle,
                best_idx);
        }
    }

    // This has to wait until the loop is over, since which rotation is the consistent one depends
    // on the votes of all matches.
    if (check_orientation) {
        remove_inconsistent(angle_histo, curr_frm.landmarks, num_matches);
    }
    return num_matches;
}

// Projects the keyframe's landmarks with the current pose of the frame and predicts the octave
// from the distance to the camera centre. The caller chooses the descriptor threshold, so the same
// search can run strictly or loosely. There is neither a ratio test nor a stereo check.
unsigned int projection::match_with_keyframe(data::frame& curr_frm, data::keyframe* keyfrm,
                                             const std::set<data::landmark*>& already_matched_lms,
                                             const float margin,
                                             const unsigned int hamm_dist_thr) const {
    unsigned int num_matches = 0;
    rotation_histogram angle_histo;

    const Eigen::Matrix3d rot_cw = curr_frm.rot_cw;
    const Eigen::Vector3d trans_cw = curr_frm.trans_cw;
    const Eigen::Vector3d cam_center = curr_frm.cam_center;

    const auto keyfrm_lms = keyfrm->get_landmarks();
    for (unsigned int idx = 0; idx < keyfrm_lms.size(); ++idx) {
        data::landmark* const lm = keyfrm_lms[idx];
        // Landmarks in the caller's set are left out so that one already assigned in the frame
        // does not take a second keypoint.
        if (!lm || lm->will_be_erased() || already_matched_lms.count(lm)) {
            continue;
        }
        cv::Mat lm_desc;
        Eigen::Vector3d pos_w;
        Eigen::Vector2d reproj;
        if (!project_comparable(lm, *curr_frm.camera, rot_cw, trans_cw, lm_desc, pos_w, reproj)) {
            continue;
        }
        float dist = 0.0f;
        // The view-angle test is switched off here; only the valid distance range limits the
        // landmarks.
        if (!passes_distance_and_view(lm, pos_w, cam_center, false, dist)) {
            continue;
        }

        const int pred_level = static_cast<int>(lm->predict_scale_level(dist, curr_frm));
        const float margin_at_level = margin * scale_factor_at(curr_frm.scale_factors, pred_level);
        const auto indices = curr_frm.get_keypoints_in_cell(reproj(0), reproj(1), margin_at_level,
                                                            pred_level - 1, pred_level + 1);
        unsigned int best_dist = hamming_max_dist;
        // Any held keypoint is skipped, whether or not its landmark has observations, so existing
        // assignments in the frame are not overwritten.
        const int best_idx = search_frame_candidates(
            curr_frm, lm_desc, indices,
            [&](const unsigned int cand) { return curr_frm.landmarks.at(cand) != nullptr; },
            best_dist);

        if (best_idx < 0 || hamm_dist_thr < best_dist) {
            continue;
        }
        curr_frm.landmarks.at(best_idx) = lm;
        ++num_matches;
        // `idx` serves both the landmark list and the keypoint list of the keyframe. A match
        // without a keypoint at that index is kept but casts no vote, so the rotation filter does
        // not consider it.
        if (check_orientation && idx < keyfrm->undist_keypoints.size()) {
            angle_histo.add(
                keyfrm->undist_keypoints[idx].angle - curr_frm.undist_keypts[best_idx].angle,
                best_idx);
        }
    }

    if (check_orientation) {
        remove_inconsistent(angle_histo, curr_frm.landmarks, num_matches);
    }
    return num_matches;
}

// Does no projection of its own: it reads the position, right-image coordinate, scale level and
// observability flag stored in each landmark. These must have been filled in for this same frame
// beforehand, otherwise the search looks in the wrong place. It is the one search here with a
// ratio test, and it does not use the orientation filter.
unsigned int projection::match_with_local_landmarks(
    data::frame& frm, const std::vector<data::landmark*>& local_landmarks,
    const float margin) const {
    unsigned int num_matches = 0;

    for (data::landmark* const lm : local_landmarks) {
        if (!lm || !lm->is_observable_in_tracking || lm->will_be_erased()) {
            continue;
        }
        const cv::Mat lm_desc = lm->get_descriptor();
        if (!is_comparable(lm_desc)) {
            continue;
        }

        const int pred_level = static_cast<int>(lm->scale_level_in_tracking);
        const float margin_at_level = margin * scale_factor_at(frm.scale_factors, pred_level);
        const auto indices =
            frm.get_keypoints_in_cell(static_cast<float>(lm->reproj_in_tracking(0)),
                                      static_cast<float>(lm->reproj_in_tracking(1)),
                                      margin_at_level, pred_level - 1, pred_level);
        if (indices.empty()) {
            continue;
        }

        const unsigned char* const desc = lm_desc.ptr<unsigned char>(0);
        unsigned int best_dist = hamming_max_dist;
        int best_level = -1;
        unsigned int second_best_dist = hamming_max_dist;
        // -1 equals no real octave, so a landmark with a single eligible candidate has differing
        // levels and passes without a ratio test.
        int second_best_level = -1;
        int best_idx = -1;

        for (const auto idx : indices) {
            const data::landmark* const held = frm.landmarks.at(idx);
            if (held && held->has_observation()) {
                continue;
            }
            const float cand_x_right = idx < frm.x_rights.size() ? frm.x_rights[idx] : -1.0f;
            if (0 < cand_x_right &&
                margin_at_level < std::abs(lm->x_right_in_tracking - cand_x_right)) {
                continue;
            }

            const unsigned int dist =
                descriptor_distance(desc, frm.descriptors.ptr<unsigned char>(idx));
            // The old best moves down to second before it is overwritten. For distances 40, 30 and
            // 35 at octaves 2, 2 and 1, the second best goes from 40 to 35, leaving 30 at octave 2
            // against 35 at octave 1. A candidate tying with the best becomes the second best.
            if (dist < best_dist) {
                second_best_dist = best_dist;
                second_best_level = best_level;
                best_dist = dist;
                best_level = frm.undist_keypts[idx].octave;
                best_idx = static_cast<int>(idx);
            } else if (dist < second_best_dist) {
                second_best_dist = dist;
                second_best_level = frm.undist_keypts[idx].octave;
            }
        }

        if (best_idx < 0 || hamming_thr_high < best_dist) {
            continue;
        }
        // The ratio test compares candidates of one octave only.
        if (best_level == second_best_level &&
            lowe_ratio * static_cast<float>(second_best_dist) < static_cast<float>(best_dist)) {
            // With a ratio of 0.8 and equal octaves, 30 against 35 is dropped because 28 < 30,
            // while 30 against 40 is kept because 32 is not below 30.
            continue;
        }
        // From here on the keypoint is closed to the remaining landmarks if `lm` has observations.
        frm.landmarks.at(best_idx) = lm;
        ++num_matches;
    }

    return num_matches;
}

namespace {

// For each landmark of `lms_from` not flagged: the keypoint of `keyfrm_to` of least distance
// around its projection with (rot, trans) (landmark world point to `keyfrm_to` camera), in the
// predicted octave band [q - 1, q], when it is at most the loose threshold; -1 otherwise.
std::vector<int> project_one_way(const std::vector<data::landmark*>& lms_from,
                                 const std::vector<bool>& is_already_matched,
                                 const data::keyframe& keyfrm_to, const Eigen::Matrix3d& rot,
                                 const Eigen::Vector3d& trans, const float margin) {
    // The result is indexed like `lms_from` and its values are keypoint indices in `keyfrm_to`.
    // `is_already_matched` must be at least as long as `lms_from`, as it is read unchecked.
    std::vector<int> matched(lms_from.size(), -1);
    for (unsigned int idx = 0; idx < lms_from.size(); ++idx) {
        data::landmark* const lm = lms_from[idx];
        if (!lm || lm->will_be_erased() || is_already_matched[idx]) {
            continue;
        }
        cv::Mat lm_desc;
        Eigen::Vector3d pos_w;
        Eigen::Vector2d reproj;
        if (!project_comparable(lm, *keyfrm_to.camera, rot, trans, lm_desc, pos_w, reproj)) {
            continue;
        }
        // `rot` may carry a similarity scale, so the distance is taken as the length of the
        // transformed point, in the units of the target camera, rather than through a camera
        // centre that assumes a pure rotation.
        const auto dist = static_cast<float>((rot * pos_w + trans).norm());
        if (dist < lm->get_min_valid_distance() || lm->get_max_valid_distance() < dist) {
            continue;
        }

        const int pred_level = static_cast<int>(lm->predict_scale_level(dist, keyfrm_to));
        unsigned int best_dist = hamming_max_dist;
        // No keypoint is skipped, so several landmarks may choose the same one. The agreement
        // check in `match_keyframes_both_ways` settles such conflicts.
        const int best_idx = search_keyframe_window(
            keyfrm_to, lm_desc, reproj, pred_level, margin, [](unsigned int) { return false; },
            best_dist);
        if (0 <= best_idx && best_dist <= hamming_thr_high) {
            matched[idx] = best_idx;
        }
    }
    return matched;
}

}  // namespace

// Extends an existing set of matches: known pairs are excluded, both keyframes' landmarks are
// searched for in the other one, and a pair is added when each side picks the other. The return
// value counts the added pairs only.
unsigned int projection::match_keyframes_both_ways(
    data::keyframe* keyfrm_1, data::keyframe* keyfrm_2,
    std::vector<data::landmark*>& matched_lms_in_keyfrm_1, const float s_12,
    const Eigen::Matrix3d& rot_12, const Eigen::Vector3d& trans_12, const float margin) const {
    const Eigen::Matrix4d cam_pose_1w = keyfrm_1->get_cam_pose();
    const Eigen::Matrix3d rot_1w = cam_pose_1w.block<3, 3>(0, 0);
    const Eigen::Vector3d trans_1w = cam_pose_1w.block<3, 1>(0, 3);
    const Eigen::Matrix4d cam_pose_2w = keyfrm_2->get_cam_pose();
    const Eigen::Matrix3d rot_2w = cam_pose_2w.block<3, 3>(0, 0);
    const Eigen::Vector3d trans_2w = cam_pose_2w.block<3, 1>(0, 3);

    // x_1 = s12 R12 x_2 + t12, and its inverse x_2 = (1 / s12) R12^T (x_1 - t12).
    const Eigen::Matrix3d s_rot_12 = s_12 * rot_12;
    const Eigen::Matrix3d s_rot_21 = (1.0 / s_12) * rot_12.transpose();
    const Eigen::Vector3d trans_21 = -s_rot_21 * trans_12;

    const auto lms_1 = keyfrm_1->get_landmarks();
    const auto lms_2 = keyfrm_2->get_landmarks();

    std::vector<bool> is_already_matched_1(lms_1.size(), false);
    std::vector<bool> is_already_matched_2(lms_2.size(), false);
    const auto num_inputs = std::min(matched_lms_in_keyfrm_1.size(), lms_1.size());
    for (unsigned int idx_1 = 0; idx_1 < num_inputs; ++idx_1) {
        data::landmark* const lm = matched_lms_in_keyfrm_1[idx_1];
        if (!lm) {
            continue;
        }
        // Both ends of a known pair are flagged so that neither search spends it again. An entry
        // whose landmark has no usable index in `keyfrm_2` stays unflagged, so its keypoint is
        // searched anew and the entry may be overwritten.
        const int idx_2 = lm->get_index_in_keyframe(keyfrm_2);
        if (0 <= idx_2 && static_cast<std::size_t>(idx_2) < lms_2.size()) {
            is_already_matched_1[idx_1] = true;
            is_already_matched_2[idx_2] = true;
        }
    }

    // World points go through the pose of keyframe 1 and then the similarity: x_2 = sR21 (R1w p +
    // t1w) + t21, multiplied out into one matrix and one vector. The other direction is composed
    // the same way.
    const std::vector<int> matched_indices_2_in_1 =
        project_one_way(lms_1, is_already_matched_1, *keyfrm_2, s_rot_21 * rot_1w,
                        s_rot_21 * trans_1w + trans_21, margin);
    const std::vector<int> matched_indices_1_in_2 =
        project_one_way(lms_2, is_already_matched_2, *keyfrm_1, s_rot_12 * rot_2w,
                        s_rot_12 * trans_2w + trans_12, margin);

    unsigned int num_matches = 0;
    for (unsigned int idx_1 = 0; idx_1 < matched_indices_2_in_1.size(); ++idx_1) {
        const int idx_2 = matched_indices_2_in_1[idx_1];
        // The index names a keypoint of `keyfrm_2`, while the arrays read next are as long as its
        // landmark list, hence the upper bound.
        if (idx_2 < 0 || static_cast<std::size_t>(idx_2) >= lms_2.size()) {
            continue;
        }
        // If landmark 5 picks keypoint 9 and landmark 9 picks keypoint 5, the pair stands; if
        // landmark 9 picks 7 or nothing, it is dropped. The output vector is not resized, so
        // indices past its end are ignored.
        if (matched_indices_1_in_2[idx_2] != static_cast<int>(idx_1) ||
            idx_1 >= matched_lms_in_keyfrm_1.size()) {
            continue;
        }
        // This landmark is not null, because the backward search returns an index only for entries
        // that hold one.
        matched_lms_in_keyfrm_1[idx_1] = lms_2[idx_2];
        ++num_matches;
    }
    return num_matches;
}

// Matches candidates into the free entries of `matched_lms_in_keyfrm`, which the caller must size
// beforehand. It applies both the distance and the view-angle test and accepts only under the
// strict threshold.
unsigned int projection::match_with_transformed_landmarks(
    data::keyframe* keyfrm, const Eigen::Matrix4d& sim3_cw,
    const std::vector<data::landmark*>& candidate_lms,
    std::vector<data::landmark*>& matched_lms_in_keyfrm, const float margin) const {
    // The similarity without its scale: s = |first row of A|, R = A / s, t = b / s.
    const Eigen::Matrix3d s_rot_cw = sim3_cw.block<3, 3>(0, 0);
    // Rows of a rotation have unit length, so a first row of (0, 2, 0) means a scale of 2.
    // Dividing rotation and translation by it leaves the projected pixel unchanged and keeps
    // distances in world units, in which the landmark's valid range is compared.
    const double scale = s_rot_cw.row(0).norm();
    const Eigen::Matrix3d rot_cw = s_rot_cw / scale;
    const Eigen::Vector3d trans_cw = sim3_cw.block<3, 1>(0, 3) / scale;
    const Eigen::Vector3d cam_center = -rot_cw.transpose() * trans_cw;

    const std::set<data::landmark*> already_matched(matched_lms_in_keyfrm.begin(),
                                                    matched_lms_in_keyfrm.end());

    unsigned int num_matches = 0;
    for (data::landmark* const lm : candidate_lms) {
        if (!lm || lm->will_be_erased() || already_matched.count(lm)) {
            continue;
        }
        cv::Mat lm_desc;
        Eigen::Vector3d pos_w;
        Eigen::Vector2d reproj;
        if (!project_comparable(lm, *keyfrm->camera, rot_cw, trans_cw, lm_desc, pos_w, reproj)) {
            continue;
        }
        float dist = 0.0f;
        if (!passes_distance_and_view(lm, pos_w, cam_center, true, dist)) {
            continue;
        }

        const int pred_level = static_cast<int>(lm->predict_scale_level(dist, *keyfrm));
        unsigned int best_dist = hamming_max_dist;
        const int best_idx = search_keyframe_window(
            *keyfrm, lm_desc, reproj, pred_level, margin,
            [&](const unsigned int idx) {
                // Rejecting indices past the end keeps the unchecked write below within the
                // vector, and rejecting held ones preserves the matches passed in as well as those
                // made earlier in this loop.
                return idx >= matched_lms_in_keyfrm.size() || matched_lms_in_keyfrm[idx];
            },
            best_dist);
        if (best_idx < 0 || hamming_thr_low < best_dist) {
            continue;
        }
        matched_lms_in_keyfrm[best_idx] = lm;
        ++num_matches;
    }
    return num_matches;
}

}  // namespace match
}  // namespace kestrel
