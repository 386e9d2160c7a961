/*
 * Finds a pose for a lost frame by trying candidate keyframes in turn until one passes a series of
 * increasingly strict stages: descriptor matches, RANSAC PnP, then pose optimisation with up to
 * two projection searches. The frame itself is the working state, since each stage reads the pose
 * and landmark links that the previous one wrote into it. An attempt that fails late can therefore
 * leave its pose and links behind, and the next attempt that gets through PnP overwrites them.
 */
#include "kestrel/module/relocalizer.h"

#include <algorithm>
#include <set>

#include <spdlog/spdlog.h>

#include "kestrel/data/bow_database.h"
#include "kestrel/data/frame.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/solve/pnp_solver.h"
#include "kestrel/util/selection.h"

namespace kestrel {
namespace module {

namespace {

// The solver needs strictly more inliers than this.
constexpr unsigned int pnp_min_num_inliers = 10;
constexpr unsigned int pnp_num_iterations = 30;

// Empties the landmark link of every keypoint flagged as an outlier.
void erase_outlier_links(data::frame& frm) {
    // Bounded by the shorter vector, so links without a flag are kept and flags without a link are
    // ignored.
    const std::size_t n = std::min(frm.landmarks.size(), frm.outlier_flags.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (frm.outlier_flags[i]) {
            frm.landmarks[i] = nullptr;
        }
    }
}

}  // namespace

relocalizer::relocalizer(data::bow_database* bow_db, const double bow_match_lowe_ratio,
                         const double proj_match_lowe_ratio, const unsigned int min_num_bow_matches,
                         const unsigned int min_num_valid_obs)
    : bow_db_(bow_db),
      min_num_bow_matches_(min_num_bow_matches),
      min_num_valid_obs_(min_num_valid_obs),
      bow_matcher_(static_cast<float>(bow_match_lowe_ratio), true),
      proj_matcher_(static_cast<float>(proj_match_lowe_ratio), true),
      pose_optimizer_(4, 10) {
    spdlog::debug("CONSTRUCT: module::relocalizer");
}

relocalizer::~relocalizer() { spdlog::debug("DESTRUCT: module::relocalizer"); }

bool relocalizer::relocalize(data::frame& curr_frm) const {
    // The database query below receives the frame with its bag-of-words vectors, so they are
    // computed first.
    curr_frm.compute_bow();

    const auto candidates = bow_db_->find_relocalization_candidates(curr_frm);
    if (candidates.empty()) {
        return false;
    }

    // The first candidate that supports a pose wins; the database's order decides.
    for (auto* candidate : candidates) {
        if (candidate->will_be_erased()) {
            continue;
        }
        if (relocalize_by_candidate(curr_frm, candidate)) {
            spdlog::info("relocalization succeeded");
            // The successful attempt ends right after an optimisation, whose newly flagged
            // outliers are still linked at this point.
            erase_outlier_links(curr_frm);
            return true;
        }
    }

    // An attempt may have set a pose before it failed, so the frame must not go on presenting it
    // as valid.
    curr_frm.pose_is_valid = false;
    return false;
}

bool relocalizer::relocalize_by_candidate(data::frame& curr_frm, data::keyframe* candidate) const {
    std::vector<data::landmark*> matched_landmarks;
    // matched_landmarks runs parallel to the frame's keypoints: entry i is the landmark matched to
    // keypoint i, or null. The indices used further down rely on this.
    const unsigned int num_bow_matches =
        bow_matcher_.match_frame_to_keyframe(candidate, curr_frm, matched_landmarks);
    if (num_bow_matches < min_num_bow_matches_) {
        return false;
    }

    const auto valid_indices = extract_valid_indices(matched_landmarks);
    const auto pnp_solver = setup_pnp_solver(valid_indices, curr_frm.bearings, curr_frm.keypts,
                                             matched_landmarks, curr_frm.scale_factors);
    pnp_solver->run_ransac(pnp_num_iterations, true);
    if (!pnp_solver->has_solution()) {
        return false;
    }

    // Starting from identity leaves the bottom row at 0 0 0 1; the two blocks fill in the
    // world-to-camera rotation and translation.
    Eigen::Matrix4d cam_pose_cw = Eigen::Matrix4d::Identity();
    cam_pose_cw.block<3, 3>(0, 0) = pnp_solver->get_best_rotation();
    cam_pose_cw.block<3, 1>(0, 3) = pnp_solver->get_best_translation();
    curr_frm.set_cam_pose(cam_pose_cw);

    // Link the PnP inliers only; they are not searched again by projection.
    const auto inlier_indices = util::keep_flagged(valid_indices, pnp_solver->get_inlier_flags());
    // Resetting all links removes those of an earlier candidate. The inlier flags run parallel to
    // valid_indices, not to the keypoints, hence the mapping back: valid indices {2, 5, 9} with
    // flags {1, 0, 1} leave keypoints 2 and 9.
    curr_frm.landmarks.assign(curr_frm.n_keypts, nullptr);
    std::set<data::landmark*> already_found_landmarks;
    for (const auto idx : inlier_indices) {
        curr_frm.landmarks.at(idx) = matched_landmarks.at(idx);
        already_found_landmarks.insert(matched_landmarks.at(idx));
    }

    unsigned int num_valid_obs = pose_optimizer_.optimize(curr_frm);
    // Half the final minimum is enough here because the projection search can still add
    // observations. With the default of 50, 25 pass and 24 fail.
    if (num_valid_obs < min_num_valid_obs_ / 2) {
        return false;
    }
    erase_outlier_links(curr_frm);

    // A wide search for more landmarks of the candidate, then a narrow one if still short.
    const unsigned int num_found = proj_matcher_.match_with_keyframe(
        curr_frm, candidate, already_found_landmarks, 10.0f, match::hamming_thr_high);
    // Even if every new match proved an inlier the minimum would be missed, so a further
    // optimisation is pointless: 30 observations plus 15 matches make 45, short of 50.
    if (num_valid_obs + num_found < min_num_valid_obs_) {
        return false;
    }

    num_valid_obs = pose_optimizer_.optimize(curr_frm);
    if (min_num_valid_obs_ <= num_valid_obs) {
        return true;
    }

    // Rebuilt from the current links so that the landmarks added by the wide search are excluded
    // from the narrow one as well.
    already_found_landmarks.clear();
    for (auto* lm : curr_frm.landmarks) {
        if (lm) {
            already_found_landmarks.insert(lm);
        }
    }
    const unsigned int num_additional =
        proj_matcher_.match_with_keyframe(curr_frm, candidate, already_found_landmarks, 3.0f, 64);
    if (num_valid_obs + num_additional < min_num_valid_obs_) {
        return false;
    }
    num_valid_obs = pose_optimizer_.optimize(curr_frm);
    return min_num_valid_obs_ <= num_valid_obs;
}

// Returns indices rather than landmarks so that setup_pnp_solver can pick the same entries out of
// the bearings, keypoints and landmarks and keep them aligned.
std::vector<unsigned int> relocalizer::extract_valid_indices(
    const std::vector<data::landmark*>& landmarks) {
    std::vector<unsigned int> valid_indices;
    valid_indices.reserve(landmarks.size());
    for (unsigned int idx = 0; idx < landmarks.size(); ++idx) {
        const auto* lm = landmarks[idx];
        if (lm && !lm->will_be_erased()) {
            valid_indices.push_back(idx);
        }
    }
    return valid_indices;
}

std::unique_ptr<solve::pnp_solver> relocalizer::setup_pnp_solver(
    const std::vector<unsigned int>& valid_indices, const camera::eigen_alloc_vector_3d& bearings,
    const std::vector<cv::KeyPoint>& keypts, const std::vector<data::landmark*>& matched_landmarks,
    const std::vector<float>& scale_factors) {
    const auto valid_bearings = util::gather_by_indices(bearings, valid_indices);
    const auto valid_keypts = util::gather_by_indices(keypts, valid_indices);
    const auto valid_landmarks = util::gather_by_indices(matched_landmarks, valid_indices);
    camera::eigen_alloc_vector_3d valid_points;
    valid_points.reserve(valid_landmarks.size());
    for (const auto* lm : valid_landmarks) {
        // Dereferenced without a null test, so valid_indices must refer to non-null landmarks, as
        // those from extract_valid_indices do.
        valid_points.push_back(lm->get_pos_in_world());
    }
    return std::make_unique<solve::pnp_solver>(valid_bearings, valid_keypts, valid_points,
                                               scale_factors, pnp_min_num_inliers);
}

}  // namespace module
}  // namespace kestrel
