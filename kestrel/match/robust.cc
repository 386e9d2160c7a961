/*
 * Finds keypoint correspondences from descriptors alone, then prunes them by rotation and
 * geometry. One path compares a keyframe's landmark keypoints with a whole frame and can pass the
 * pairs through an essential-matrix RANSAC to yield landmarks; the other pairs landmark-free
 * keypoints of two keyframes, node by node. Both searches are greedy: a keypoint once taken stays
 * taken, so the result depends on the visiting order. Both record matches in an index table first,
 * erase those the rotation histogram rejects, and only then write the caller's list.
 */
#include "kestrel/match/robust.h"

#include <algorithm>
#include <cmath>

#include "kestrel/camera/base.h"
#include "kestrel/data/frame.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/match/rotation_histogram.h"
#include "kestrel/match/shared_nodes.h"
#include "kestrel/solve/essential_solver.h"

namespace kestrel {
namespace match {

namespace {

// cos(3 degrees): a keypoint whose bearing lies within about 3 degrees of the epipole is too
// close to it for a well-conditioned triangulation.
constexpr double epipole_cos_thr = 0.99862953475;
// 0.2 degrees in radians: the angular tolerance of the epipolar test at octave 0.
constexpr double epipolar_angle_tolerance = 0.003490658503988659;

// Whether bearing b_1 lies within `tolerance` radians of the epipolar plane of b_2, whose normal
// in camera 1 is n = E_12 b_2: the angle theta = acos(n . b_1 / |n|) between b_1 and n must lie
// within `tolerance` of 90 degrees on either side of the plane.
bool is_near_epipolar_plane(const Eigen::Vector3d& bearing_1, const Eigen::Vector3d& bearing_2,
                            const Eigen::Matrix3d& E_12, const double tolerance) {
    // b_1 must have unit length, because only the normal's length is divided out below.
    const Eigen::Vector3d normal = E_12 * bearing_2;
    const double norm = normal.norm();
    // The normal vanishes when b_2 points along the epipole, where no epipolar plane is defined;
    // the negated comparison also turns away a NaN norm.
    if (!(0.0 < norm) || !std::isfinite(norm)) {
        return false;
    }
    // Rounding can push the quotient just past 1, for which acos returns NaN. A cosine of 0.002
    // puts b_1 about 0.002 rad off the plane, inside the 0.00349 tolerance of octave 0; a cosine
    // of 0.005 is outside it.
    const double cos_theta = std::clamp(normal.dot(bearing_1) / norm, -1.0, 1.0);
    const double theta = std::acos(cos_theta);
    return std::abs(M_PI / 2.0 - theta) < tolerance;
}

}  // namespace

// Keyframe keypoints choose in index order, and a frame keypoint chosen once is hidden from later
// ones, even from one with a closer descriptor. The table is indexed by frame keypoint, which
// gives the output its order.
unsigned int robust::match_exhaustively(const data::frame& frm, data::keyframe* keyfrm,
                                        std::vector<std::pair<int, int>>& matches) const {
    unsigned int num_matches = 0;
    rotation_histogram angle_histo;

    const auto keyfrm_lms = keyfrm->get_landmarks();
    const auto num_frm_keypts = frm.undist_keypts.size();
    std::vector<int> matched_indices_keyfrm_in_frm(num_frm_keypts, -1);
    std::vector<bool> is_taken(num_frm_keypts, false);

    // The smaller of the two sizes keeps the index valid for both the landmark list and the
    // descriptor rows.
    const auto num_keyfrm_keypts =
        std::min<std::size_t>(keyfrm_lms.size(), keyfrm->descriptors.rows);
    for (unsigned int idx_keyfrm = 0; idx_keyfrm < num_keyfrm_keypts; ++idx_keyfrm) {
        const data::landmark* const lm = keyfrm_lms[idx_keyfrm];
        if (!lm || lm->will_be_erased()) {
            continue;
        }
        const unsigned char* const desc = keyfrm->descriptors.ptr<unsigned char>(idx_keyfrm);

        // Both distances start at the maximum, so a lone candidate is held against that maximum in
        // the ratio test.
        unsigned int best_dist = hamming_max_dist;
        unsigned int second_best_dist = hamming_max_dist;
        int best_idx_frm = -1;
        for (unsigned int idx_frm = 0; idx_frm < num_frm_keypts; ++idx_frm) {
            if (is_taken[idx_frm]) {
                continue;
            }
            const unsigned int dist =
                descriptor_distance(desc, frm.descriptors.ptr<unsigned char>(idx_frm));
            // The old best becomes the runner-up. A tie with the best falls to the second branch:
            // the earlier keypoint stays best and both distances are equal, which a ratio below 1
            // rejects unless they are 0.
            if (dist < best_dist) {
                second_best_dist = best_dist;
                best_dist = dist;
                best_idx_frm = static_cast<int>(idx_frm);
            } else if (dist < second_best_dist) {
                second_best_dist = dist;
            }
        }

        // With a ratio of 0.8, a best distance of 40 passes against a second best of 60 (48 is not
        // below 40) and fails against 45 (36 is).
        if (best_idx_frm < 0 || hamming_thr_low < best_dist ||
            lowe_ratio * static_cast<float>(second_best_dist) < static_cast<float>(best_dist)) {
            continue;
        }
        matched_indices_keyfrm_in_frm[best_idx_frm] = static_cast<int>(idx_keyfrm);
        is_taken[best_idx_frm] = true;
        ++num_matches;
        if (check_orientation) {
            angle_histo.add(frm.undist_keypts[best_idx_frm].angle -
                                keyfrm->undist_keypoints.at(idx_keyfrm).angle,
                            best_idx_frm);
        }
    }

    // Because of `is_taken`, a frame index enters the histogram at most once, so one decrement per
    // returned index keeps the count equal to the entries left in the table.
    if (check_orientation) {
        for (const auto idx_frm : angle_histo.get_inconsistent_matches()) {
            matched_indices_keyfrm_in_frm.at(idx_frm) = -1;
            --num_matches;
        }
    }

    matches.clear();
    matches.reserve(num_matches);
    for (unsigned int idx_frm = 0; idx_frm < num_frm_keypts; ++idx_frm) {
        if (0 <= matched_indices_keyfrm_in_frm[idx_frm]) {
            matches.emplace_back(static_cast<int>(idx_frm), matched_indices_keyfrm_in_frm[idx_frm]);
        }
    }
    return num_matches;
}

// The RANSAC serves only to sort the exhaustive pairs into inliers and outliers; the model it
// finds is not handed to the caller, who gets landmarks but no pose.
unsigned int robust::match_with_essential_check(
    const data::frame& frm, data::keyframe* keyfrm,
    std::vector<data::landmark*>& matched_lms_in_frm) const {
    const auto keyfrm_lms = keyfrm->get_landmarks();
    // Filled before the solver runs, so the early return still hands back one null per frame
    // keypoint.
    matched_lms_in_frm.assign(frm.undist_keypts.size(), nullptr);

    std::vector<std::pair<int, int>> matches;
    match_exhaustively(frm, keyfrm, matches);

    solve::essential_solver solver(frm.bearings, keyfrm->bearings, matches);
    solver.run_ransac(50, false);
    if (!solver.has_solution()) {
        return 0;
    }

    unsigned int num_matches = 0;
    // The flags are read by position in `matches`, so that list must keep its order after it is
    // given to the solver. In a pair, `first` indexes the frame and `second` the keyframe.
    const auto is_inlier = solver.get_inlier_flags();
    for (unsigned int k = 0; k < matches.size() && k < is_inlier.size(); ++k) {
        if (!is_inlier[k]) {
            continue;
        }
        matched_lms_in_frm.at(matches[k].first) = keyfrm_lms.at(matches[k].second);
        ++num_matches;
    }
    return num_matches;
}

// For each free keypoint of keyframe 1, takes the closest descriptor in the same vocabulary node
// that passes the epipole and epipolar-plane tests. There is no ratio test here; geometry does the
// work of rejecting ambiguous descriptors.
unsigned int robust::match_keypoints_for_triangulation(
    data::keyframe* keyfrm_1, data::keyframe* keyfrm_2, const Eigen::Matrix3d& E_12,
    std::vector<std::pair<unsigned int, unsigned int>>& matched_idx_pairs) const {
    unsigned int num_matches = 0;
    rotation_histogram angle_histo;

    // The bearing of keyframe 1's centre seen from keyframe 2: the epipole in keyframe 2.
    const Eigen::Vector3d cam_center_1 = keyfrm_1->get_cam_center();
    const Eigen::Matrix4d cam_pose_2w = keyfrm_2->get_cam_pose();
    Eigen::Vector3d epipole_in_2;
    keyfrm_2->camera->reproject_to_bearing(
        cam_pose_2w.block<3, 3>(0, 0), cam_pose_2w.block<3, 1>(0, 3), cam_center_1, epipole_in_2);

    const auto lms_1 = keyfrm_1->get_landmarks();
    const auto lms_2 = keyfrm_2->get_landmarks();
    std::vector<bool> is_already_matched_in_keyfrm_2(lms_2.size(), false);
    std::vector<int> matched_indices_2_in_keyfrm_1(lms_1.size(), -1);

    // A missing entry reads as -1, so a keyframe without right-image coordinates is treated as
    // monocular.
    const auto x_right_of = [](const data::keyframe& keyfrm, const unsigned int idx) {
        return idx < keyfrm.stereo_x_right.size() ? keyfrm.stereo_x_right[idx] : -1.0f;
    };

    for_each_shared_node(
        keyfrm_1->feature_vector, keyfrm_2->feature_vector,
        [&](const std::vector<unsigned int>& indices_1,
            const std::vector<unsigned int>& indices_2) {
            for (const auto idx_1 : indices_1) {
                // A keypoint that already has a landmark needs no triangulation; the same holds
                // for keyframe 2 below.
                if (idx_1 >= lms_1.size() || lms_1[idx_1]) {
                    continue;
                }
                const bool is_stereo_1 = 0 <= x_right_of(*keyfrm_1, idx_1);
                const Eigen::Vector3d& bearing_1 = keyfrm_1->bearings.at(idx_1);
                const int octave_1 = keyfrm_1->undist_keypoints.at(idx_1).octave;
                if (octave_1 < 0 ||
                    keyfrm_1->scale_factors.size() <= static_cast<unsigned int>(octave_1)) {
                    continue;
                }
                // Keypoints of coarser levels are located less precisely, so the tolerance grows
                // with the scale: a factor of 1.2 gives 0.24 degrees.
                const double tolerance =
                    epipolar_angle_tolerance * keyfrm_1->scale_factors[octave_1];
                const unsigned char* const desc_1 = keyfrm_1->descriptors.ptr<unsigned char>(idx_1);

                // A distance equal to the threshold is still accepted, since the test below
                // rejects only larger ones.
                unsigned int best_dist = hamming_thr_low;
                int best_idx_2 = -1;
                for (const auto idx_2 : indices_2) {
                    if (idx_2 >= lms_2.size() || lms_2[idx_2] ||
                        is_already_matched_in_keyfrm_2[idx_2]) {
                        continue;
                    }
                    const unsigned int dist = descriptor_distance(
                        desc_1, keyfrm_2->descriptors.ptr<unsigned char>(idx_2));
                    // An equal distance is considered again: a later candidate that passes the
                    // geometric tests replaces an earlier one.
                    if (hamming_thr_low < dist || best_dist < dist) {
                        continue;
                    }
                    const Eigen::Vector3d& bearing_2 = keyfrm_2->bearings.at(idx_2);
                    const bool is_stereo_2 = 0 <= x_right_of(*keyfrm_2, idx_2);
                    // Near the epipole the two viewing rays are almost parallel and fix the depth
                    // poorly. A stereo keypoint on either side brings depth of its own, so one is
                    // enough to skip this test.
                    if (!is_stereo_1 && !is_stereo_2 &&
                        epipole_cos_thr < bearing_2.dot(epipole_in_2)) {
                        continue;
                    }
                    if (!is_near_epipolar_plane(bearing_1, bearing_2, E_12, tolerance)) {
                        continue;
                    }
                    // The bar is lowered only after the geometric tests, so a closer descriptor
                    // that violates them cannot shut out a valid candidate.
                    best_dist = dist;
                    best_idx_2 = static_cast<int>(idx_2);
                }

                if (best_idx_2 < 0) {
                    continue;
                }
                // The mark lasts across all nodes, so no keypoint of keyframe 2 is paired twice.
                is_already_matched_in_keyfrm_2[best_idx_2] = true;
                matched_indices_2_in_keyfrm_1[idx_1] = best_idx_2;
                ++num_matches;
                if (check_orientation) {
                    angle_histo.add(keyfrm_1->undist_keypoints[idx_1].angle -
                                        keyfrm_2->undist_keypoints.at(best_idx_2).angle,
                                    idx_1);
                }
            }
        });

    // The histogram holds keyframe-1 indices here, matching the table that is cleared.
    if (check_orientation) {
        for (const auto idx_1 : angle_histo.get_inconsistent_matches()) {
            matched_indices_2_in_keyfrm_1.at(idx_1) = -1;
            --num_matches;
        }
    }

    matched_idx_pairs.clear();
    matched_idx_pairs.reserve(num_matches);
    for (unsigned int idx_1 = 0; idx_1 < matched_indices_2_in_keyfrm_1.size(); ++idx_1) {
        if (0 <= matched_indices_2_in_keyfrm_1[idx_1]) {
            matched_idx_pairs.emplace_back(idx_1, matched_indices_2_in_keyfrm_1[idx_1]);
        }
    }
    return num_matches;
}

}  // namespace match
}  // namespace kestrel
