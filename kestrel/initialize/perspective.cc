/*
 * Estimates the relative motion of two frames from undistorted keypoints, with two competing
 * models. A homography and a fundamental matrix are fitted in parallel, their results are gathered
 * into one structure, and the score ratio decides which is decomposed. The camera matrices turn
 * the chosen model into motion candidates, which the base class tests by triangulation. The
 * reference matrix is fixed at construction, while the current one is looked up again on each
 * attempt.
 */
#include "kestrel/initialize/perspective.h"

#include <future>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "kestrel/camera/fisheye.h"
#include "kestrel/camera/perspective.h"
#include "kestrel/data/frame.h"
#include "kestrel/solve/fundamental_solver.h"
#include "kestrel/solve/homography_solver.h"

namespace kestrel {
namespace initialize {

namespace {
constexpr float homography_score_ratio_thr = 0.4f;
}

// Construction itself throws when the reference camera has no matrix, because the lookup runs in
// the initialiser list.
perspective::perspective(const data::frame& ref_frm, const unsigned int num_ransac_iters,
                         const unsigned int min_num_triangulated, const float parallax_deg_thr,
                         const float reproj_err_thr)
    : base(ref_frm, num_ransac_iters, min_num_triangulated, parallax_deg_thr, reproj_err_thr),
      ref_cam_matrix_(lookup_camera_matrix(ref_frm.camera)) {
    spdlog::debug("CONSTRUCT: initialize::perspective");
}

perspective::~perspective() { spdlog::debug("DESTRUCT: initialize::perspective"); }

Eigen::Matrix3d perspective::lookup_camera_matrix(const camera::base* camera) {
    // A fisheye camera's keypoints are undistorted onto the pinhole of the same matrix.
    if (const auto* const perspective_camera = dynamic_cast<const camera::perspective*>(camera)) {
        return perspective_camera->camera_matrix;
    }
    if (const auto* const fisheye_camera = dynamic_cast<const camera::fisheye*>(camera)) {
        return fisheye_camera->camera_matrix;
    }
    // A null camera ends here too, since both casts then yield null.
    throw std::runtime_error("Cannot get a camera matrix from the camera model");
}

// Hides the base version instead of overriding it, so the base call is explicit. If the lookup
// throws, the base state already describes the new frame while the camera matrix is still the
// previous one.
void perspective::set_current_frame(const data::frame& cur_frm,
                                    const std::vector<int>& ref_matches_with_cur) {
    base::set_current_frame(cur_frm, ref_matches_with_cur);
    cur_cam_matrix_ = lookup_camera_matrix(cur_frm.camera);
}

bool perspective::initialize(const data::frame& cur_frm,
                             const std::vector<int>& ref_matches_with_cur) {
    set_current_frame(cur_frm, ref_matches_with_cur);

    // Both solvers get the same keypoints and matches, which keeps their scores comparable. They
    // are declared before the futures because locals are destroyed in reverse order: the threads,
    // which hold references to the solvers, are finished before the solvers go away.
    solve::homography_solver homography_solver(ref_undist_keypts_, cur_undist_keypts_,
                                               ref_cur_matches_, 1.0f);
    solve::fundamental_solver fundamental_solver(ref_undist_keypts_, cur_undist_keypts_,
                                                 ref_cur_matches_, 1.0f);

    // The two estimations run on threads of their own; both are joined (by get(), or by the
    // futures' destructors when the first one threw) before either result is read, and an
    // exception on either thread reaches the caller.
    auto homography_done = std::async(std::launch::async, [&homography_solver, this] {
        homography_solver.run_ransac(num_ransac_iters_, true);
    });
    auto fundamental_done = std::async(std::launch::async, [&fundamental_solver, this] {
        fundamental_solver.run_ransac(num_ransac_iters_, true);
    });
    // If both threads throw, the homography's exception is the one that propagates.
    homography_done.get();
    fundamental_done.get();

    // The matrices and inlier flags are copied whether or not a solution exists, so the validity
    // flags have to be checked before a matrix is used.
    model_estimates estimates;
    estimates.homography_is_valid = homography_solver.has_solution();
    estimates.homography_score = homography_solver.get_best_score();
    estimates.homography = homography_solver.get_best_homography();
    estimates.homography_inliers = homography_solver.get_inlier_flags();
    estimates.fundamental_is_valid = fundamental_solver.has_solution();
    estimates.fundamental_score = fundamental_solver.get_best_score();
    estimates.fundamental = fundamental_solver.get_best_fundamental();
    estimates.fundamental_inliers = fundamental_solver.get_inlier_flags();
    return reconstruct_with_chosen_model(estimates);
}

bool perspective::reconstruct_with_chosen_model(const model_estimates& estimates) {
    // Both scores 0 give a ratio that is not a number, and the comparison fails.
    const auto rel_score_H = static_cast<float>(
        estimates.homography_score / (estimates.homography_score + estimates.fundamental_score));
    // The logged letter repeats the condition of the branch below. "F" therefore also appears when
    // neither model is valid and the attempt fails.
    spdlog::debug(
        "initialization attempt: score H {:.1f}, F {:.1f}, ratio {:.3f}: {}",
        estimates.homography_score, estimates.fundamental_score, rel_score_H,
        homography_score_ratio_thr < rel_score_H && estimates.homography_is_valid ? "H" : "F");

    // Validity is tested as well as the ratio, so a high-scoring but invalid homography still
    // leaves the fundamental matrix its turn.
    if (homography_score_ratio_thr < rel_score_H && estimates.homography_is_valid) {
        std::vector<Eigen::Matrix3d> init_rots;
        std::vector<Eigen::Vector3d> init_transes;
        std::vector<Eigen::Vector3d> init_normals;
        if (!solve::homography_solver::decompose_homography(estimates.homography, ref_cam_matrix_,
                                                            cur_cam_matrix_, init_rots,
                                                            init_transes, init_normals)) {
            return false;
        }
        // The inlier flags must come from the model that produced the candidates. True demands
        // points in front of both cameras, as a pinhole view cannot see behind itself.
        if (!select_best_candidate(init_rots, init_transes, estimates.homography_inliers, true)) {
            return false;
        }
        spdlog::info("initialization succeeded with H");
        return true;
    }

    // Reached when the ratio is too low, for example 30 against 70 giving 0.3, or when the
    // homography is invalid.
    if (estimates.fundamental_is_valid) {
        std::vector<Eigen::Matrix3d> init_rots;
        std::vector<Eigen::Vector3d> init_transes;
        if (!solve::fundamental_solver::decompose_fundamental(
                estimates.fundamental, ref_cam_matrix_, cur_cam_matrix_, init_rots, init_transes)) {
            return false;
        }
        if (!select_best_candidate(init_rots, init_transes, estimates.fundamental_inliers, true)) {
            return false;
        }
        spdlog::info("initialization succeeded with F");
        return true;
    }

    return false;
}

}  // namespace initialize
}  // namespace kestrel
