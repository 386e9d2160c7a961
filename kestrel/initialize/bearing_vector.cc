/*
 * Estimates the relative motion of two frames from matched bearing vectors instead of pixel
 * positions. An essential matrix comes out of RANSAC, is decomposed into rotation and translation
 * candidates, and the base class picks among them and stores the accepted motion and points. Each
 * stage runs only if the one before it succeeded.
 */
#include "kestrel/initialize/bearing_vector.h"

#include <spdlog/spdlog.h>

#include "kestrel/data/frame.h"
#include "kestrel/solve/essential_solver.h"

namespace kestrel {
namespace initialize {

bearing_vector::bearing_vector(const data::frame& ref_frm, const unsigned int num_ransac_iters,
                               const unsigned int min_num_triangulated,
                               const float parallax_deg_thr, const float reproj_err_thr)
    : base(ref_frm, num_ransac_iters, min_num_triangulated, parallax_deg_thr, reproj_err_thr) {
    spdlog::debug("CONSTRUCT: initialize::bearing_vector");
}

bearing_vector::~bearing_vector() { spdlog::debug("DESTRUCT: initialize::bearing_vector"); }

bool bearing_vector::initialize(const data::frame& cur_frm,
                                const std::vector<int>& ref_matches_with_cur) {
    // Must come first: the solver is built from the current bearings and match pairs that this
    // call fills in.
    set_current_frame(cur_frm, ref_matches_with_cur);

    solve::essential_solver essential_solver(ref_bearings_, cur_bearings_, ref_cur_matches_);
    essential_solver.run_ransac(num_ransac_iters_, true);
    if (!essential_solver.has_solution()) {
        return false;
    }

    std::vector<Eigen::Matrix3d> init_rots;
    std::vector<Eigen::Vector3d> init_transes;
    if (!solve::essential_solver::decompose_essential(essential_solver.get_best_essential(),
                                                      init_rots, init_transes)) {
        return false;
    }
    // False turns off the positive-depth test, so candidates are told apart by their triangulation
    // counts alone.
    if (!select_best_candidate(init_rots, init_transes, essential_solver.get_inlier_flags(),
                               false)) {
        return false;
    }
    spdlog::info("initialization succeeded with E");
    return true;
}

}  // namespace initialize
}  // namespace kestrel
