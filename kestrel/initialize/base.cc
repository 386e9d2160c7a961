/*
 * Picks the relative pose between a reference and a current frame out of several candidate
 * motions, and triangulates the matched keypoints with it. The constructor takes the reference
 * side and the thresholds; set_current_frame must run before select_best_candidate, because it
 * supplies the current camera, the bearings and the match list. Each candidate is then scored by
 * triangulating its inlier matches and testing the points against both images. The winner's pose
 * and points reach the members only if it has enough support, no close rival and enough parallax.
 * Points are expressed in the reference camera's coordinates.
 */
#include "kestrel/initialize/base.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <spdlog/fmt/ranges.h>
#include <spdlog/spdlog.h>

#include "kestrel/data/frame.h"

namespace kestrel {
namespace initialize {

namespace {

// cos(0.5 degree) in single precision: rays closer than this are of small parallax.
constexpr float small_parallax_cos_thr = 0.9999619f;
// Zero-based index into the cosines sorted in ascending order, so it selects the 51st widest angle
// rather than the single widest, which one bad match could set.
constexpr unsigned int parallax_rank = 50;
constexpr double rad_to_deg = 180.0 / 3.14159265358979323846;

// Reprojects `pos` with `camera` and tests it against `keypt`. A projection that writes no image
// point (behind a perspective camera) always fails; one that only falls outside the image bounds
// fails unless `bounds_exempt`. The distance test is written to reject a residual that is not a
// number.
bool reprojects_near(const camera::base& camera, const Eigen::Matrix3d& rot,
                     const Eigen::Vector3d& trans, const Eigen::Vector3d& pos,
                     const cv::KeyPoint& keypt, const bool bounds_exempt,
                     const float reproj_err_thr_sq) {
    // NaN marks the point as unwritten. If it is still there after the call, the projection
    // produced no image point; finite values with a false return mean a point outside the image
    // bounds.
    const double not_written = std::numeric_limits<double>::quiet_NaN();
    Eigen::Vector2d reproj(not_written, not_written);
    float x_right = 0.0f;
    const bool is_visible = camera.reproject_to_image(rot, trans, pos, reproj, x_right);
    if (!is_visible && (!bounds_exempt || !reproj.allFinite())) {
        return false;
    }
    const auto dx = static_cast<float>(reproj(0) - keypt.pt.x);
    const auto dy = static_cast<float>(reproj(1) - keypt.pt.y);
    return dx * dx + dy * dy <= reproj_err_thr_sq;
}

}  // namespace

// Returns the midpoint of the shortest segment between the two viewing rays, in reference
// coordinates. With no rotation, translation (-1, 0, 0) and bearings (0, 0, 1) and (-1, 0, 1), the
// second centre is (1, 0, 0), both lambdas are 1 and the result is (0, 0, 1). A lambda may be
// negative, which puts the point behind that camera.
Eigen::Vector3d triangulate_midpoint(const Eigen::Vector3d& bearing_1,
                                     const Eigen::Vector3d& bearing_2,
                                     const Eigen::Matrix3d& rot_ref_to_cur,
                                     const Eigen::Vector3d& trans_ref_to_cur) {
    const Eigen::Vector3d ray_2 = rot_ref_to_cur.transpose() * bearing_2;
    // The camera centre is the point that the pose maps to the origin: R * c + t = 0 gives c =
    // -R^T * t.
    const Eigen::Vector3d center_2 = -rot_ref_to_cur.transpose() * trans_ref_to_cur;

    // Normal equations of min |lambda_1 b1 - (c2 + lambda_2 r2)|^2, solved by the explicit inverse.
    Eigen::Matrix2d A;
    A << bearing_1.dot(bearing_1), -bearing_1.dot(ray_2), bearing_1.dot(ray_2), -ray_2.dot(ray_2);
    const Eigen::Vector2d b(bearing_1.dot(center_2), ray_2.dot(center_2));
    // For unit bearings this is minus the squared sine of the angle between the rays. It vanishes
    // for parallel rays, and the division below then gives non-finite values, which
    // count_valid_triangulations discards.
    const double det = A(0, 0) * A(1, 1) - A(0, 1) * A(1, 0);
    Eigen::Matrix2d A_inv;
    A_inv << A(1, 1), -A(0, 1), -A(1, 0), A(0, 0);
    const Eigen::Vector2d lambda = A_inv * b / det;

    return (lambda(0) * bearing_1 + center_2 + lambda(1) * ray_2) / 2.0;
}

base::base(const data::frame& ref_frm, const unsigned int num_ransac_iters,
           const unsigned int min_num_triangulated, const float parallax_deg_thr,
           const float reproj_err_thr)
    : ref_camera_(ref_frm.camera),
      ref_undist_keypts_(ref_frm.undist_keypts),
      ref_bearings_(ref_frm.bearings),
      num_ransac_iters_(num_ransac_iters),
      min_num_triangulated_(min_num_triangulated),
      parallax_deg_thr_(parallax_deg_thr),
      reproj_err_thr_(reproj_err_thr) {}

// Replaces the current side and rebuilds the match list. A negative entry means no match and is
// dropped: {4, -1, 7} becomes (0, 4), (2, 7). Inlier flags passed in later are indexed by position
// in this compacted list, not by reference keypoint.
void base::set_current_frame(const data::frame& cur_frm,
                             const std::vector<int>& ref_matches_with_cur) {
    cur_camera_ = cur_frm.camera;
    cur_undist_keypts_ = cur_frm.undist_keypts;
    cur_bearings_ = cur_frm.bearings;

    ref_cur_matches_.clear();
    ref_cur_matches_.reserve(ref_matches_with_cur.size());
    for (unsigned int ref_idx = 0; ref_idx < ref_matches_with_cur.size(); ++ref_idx) {
        const int cur_idx = ref_matches_with_cur[ref_idx];
        if (0 <= cur_idx) {
            ref_cur_matches_.emplace_back(static_cast<int>(ref_idx), cur_idx);
        }
    }
}

// Returns true only if one candidate clearly wins. On false the pose members are zero, while the
// triangulated points and their flags keep whatever they held before the call.
bool base::select_best_candidate(const std::vector<Eigen::Matrix3d>& init_rots,
                                 const std::vector<Eigen::Vector3d>& init_transes,
                                 const std::vector<bool>& is_inlier_match,
                                 const bool depth_is_positive) {
    const auto num_candidates = init_rots.size();
    std::vector<unsigned int> nums_valid(num_candidates);
    std::vector<std::vector<Eigen::Vector3d>> candidate_pts(num_candidates);
    std::vector<std::vector<bool>> candidate_flags(num_candidates);
    std::vector<float> parallaxes(num_candidates);
    for (unsigned int k = 0; k < num_candidates; ++k) {
        nums_valid[k] = count_valid_triangulations(
            init_rots[k], init_transes.at(k), is_inlier_match, depth_is_positive, candidate_pts[k],
            candidate_flags[k], parallaxes[k]);
    }

    spdlog::debug("initialization candidates of {} matches: valid {}, parallax {}",
                  ref_cur_matches_.size(), fmt::join(nums_valid, " "), fmt::join(parallaxes, " "));

    // Cleared ahead of the checks so that no early return leaves the pose of a previous call in
    // place.
    rot_ref_to_cur_ = Eigen::Matrix3d::Zero();
    trans_ref_to_cur_ = Eigen::Vector3d::Zero();

    // With no candidates the index computed below would be 0 and point into an empty vector.
    if (num_candidates == 0) {
        return false;
    }
    // The first candidate with the largest count.
    const auto best = static_cast<unsigned int>(
        std::max_element(nums_valid.begin(), nums_valid.end()) - nums_valid.begin());
    const unsigned int num_best = nums_valid[best];

    if (num_best < min_num_triangulated_) {
        return false;
    }
    // Ambiguous: another candidate explains nearly as many matches.
    const auto num_similar =
        std::count_if(nums_valid.begin(), nums_valid.end(),
                      [num_best](const unsigned int num) { return 0.8 * num_best < num; });
    // The best candidate counts itself, hence the comparison with 1. With a best count of 100, a
    // rival with 85 makes the choice ambiguous, one with 75 does not.
    if (1 < num_similar) {
        return false;
    }
    if (parallaxes[best] < parallax_deg_thr_) {
        return false;
    }

    rot_ref_to_cur_ = init_rots[best];
    trans_ref_to_cur_ = init_transes[best];
    triangulated_pts_ = candidate_pts[best];
    is_triangulated_ = candidate_flags[best];
    return true;
}

// Returns how many inlier matches pass all tests under this pose. Matches of small parallax are
// included in that count but get no point, so it can exceed the number of flags set in
// is_triangulated. Both output vectors are indexed by reference keypoint.
unsigned int base::count_valid_triangulations(const Eigen::Matrix3d& rot_ref_to_cur,
                                              const Eigen::Vector3d& trans_ref_to_cur,
                                              const std::vector<bool>& is_inlier_match,
                                              const bool depth_is_positive,
                                              std::vector<Eigen::Vector3d>& triangulated_pts,
                                              std::vector<bool>& is_triangulated,
                                              float& parallax_deg) const {
    const auto num_ref_keypts = ref_undist_keypts_.size();
    // Eigen leaves new vectors uninitialised, so an entry has meaning only where its flag in
    // is_triangulated is true.
    triangulated_pts.resize(num_ref_keypts);
    is_triangulated.assign(num_ref_keypts, false);

    const Eigen::Vector3d cur_cam_center = -rot_ref_to_cur.transpose() * trans_ref_to_cur;
    const float reproj_err_thr_sq = reproj_err_thr_ * reproj_err_thr_;

    std::vector<float> cos_parallaxes;
    cos_parallaxes.reserve(ref_cur_matches_.size());

    for (unsigned int i = 0; i < ref_cur_matches_.size(); ++i) {
        if (!is_inlier_match.at(i)) {
            continue;
        }
        const int ref_idx = ref_cur_matches_[i].first;
        const int cur_idx = ref_cur_matches_[i].second;

        const Eigen::Vector3d pos_c_in_ref = triangulate_midpoint(
            ref_bearings_.at(ref_idx), cur_bearings_.at(cur_idx), rot_ref_to_cur, trans_ref_to_cur);
        if (!pos_c_in_ref.allFinite()) {
            continue;
        }

        // The angle between the two rays at the point. A point at a camera centre has no angle.
        const Eigen::Vector3d ref_to_pos = pos_c_in_ref;
        const Eigen::Vector3d cur_to_pos = pos_c_in_ref - cur_cam_center;
        const auto norm_ref = static_cast<float>(ref_to_pos.norm());
        const auto norm_cur = static_cast<float>(cur_to_pos.norm());
        const auto cos_parallax =
            static_cast<float>(ref_to_pos.dot(cur_to_pos) / (norm_cur * norm_ref));
        if (!std::isfinite(cos_parallax)) {
            continue;
        }
        const bool is_small_parallax = small_parallax_cos_thr < cos_parallax;

        const Eigen::Vector3d pos_c_in_cur = rot_ref_to_cur * pos_c_in_ref + trans_ref_to_cur;
        // Nearly parallel rays fix the depth so poorly that noise can flip its sign, so the sign
        // is tested only at sufficient parallax.
        if (depth_is_positive && !is_small_parallax &&
            (pos_c_in_ref(2) <= 0 || pos_c_in_cur(2) <= 0)) {
            continue;
        }

        // The reference camera is the origin of the coordinates, hence the identity pose. Small
        // parallax lifts the image bounds test here and below, but not the error threshold.
        if (!reprojects_near(*ref_camera_, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(),
                             pos_c_in_ref, ref_undist_keypts_.at(ref_idx), is_small_parallax,
                             reproj_err_thr_sq)) {
            continue;
        }
        if (!reprojects_near(*cur_camera_, rot_ref_to_cur, trans_ref_to_cur, pos_c_in_ref,
                             cur_undist_keypts_.at(cur_idx), is_small_parallax,
                             reproj_err_thr_sq)) {
            continue;
        }

        cos_parallaxes.push_back(cos_parallax);
        // A distant point still supports the rotation and so counts as valid, but its position is
        // too uncertain to keep.
        if (!is_small_parallax) {
            triangulated_pts[ref_idx] = pos_c_in_ref;
            is_triangulated[ref_idx] = true;
        }
    }

    const auto num_valid = static_cast<unsigned int>(cos_parallaxes.size());
    // Besides having no angle to report, zero would make the unsigned num_valid - 1 below wrap
    // around, and at() would throw on the empty vector.
    if (num_valid == 0) {
        parallax_deg = 0.0f;
        return 0;
    }
    std::sort(cos_parallaxes.begin(), cos_parallaxes.end());
    // Ascending cosines mean descending angles. With 200 valid matches this takes index 50; with
    // 20 it takes index 19, the smallest angle of all.
    const float cos_parallax = cos_parallaxes.at(std::min(parallax_rank, num_valid - 1));
    parallax_deg = static_cast<float>(std::acos(cos_parallax) * rad_to_deg);
    return num_valid;
}

}  // namespace initialize
}  // namespace kestrel
