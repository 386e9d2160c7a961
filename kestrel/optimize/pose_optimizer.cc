/*
 * Builds a graph with one free pose vertex and one edge per usable landmark observation, then
 * alternates solving with reclassifying the observations. Each wrapper keeps its keypoint index,
 * which ties the edge's chi2 to the frame's outlier flag and to the level that admits the edge to
 * the next solve. The estimate stays in the vertex during the trials and reaches the frame once,
 * after the loop.
 */
#include "kestrel/optimize/pose_optimizer.h"

#include <memory>
#include <vector>

#include "kestrel/camera/base.h"
#include "kestrel/data/frame.h"
#include "kestrel/data/landmark.h"
#include "kestrel/optimize/g2o/core/dense_optimizer.h"
#include "kestrel/optimize/g2o/se3/pose_opt_edge_wrapper.h"
#include "kestrel/optimize/g2o/se3/shot_vertex.h"
#include "kestrel/util/converter.h"

namespace kestrel {
namespace optimize {

namespace {

// The 95% quantiles of the chi-square distribution with 2 and 3 degrees of freedom, as single
// precision values compared in double.
constexpr float chi_sq_2d = 5.99146f;
constexpr float chi_sq_3d = 7.81473f;

// At least this many inlier observations keep the trials going.
constexpr unsigned int min_num_observations = 5;

}  // namespace

pose_optimizer::pose_optimizer(const unsigned int num_trials, const unsigned int num_each_iter)
    : num_trials_(num_trials), num_each_iter_(num_each_iter) {}

unsigned int pose_optimizer::optimize(data::frame& frm) const {
    g2o::dense_optimizer optimizer;

    auto vertex = std::make_unique<g2o::se3::shot_vertex>();
    vertex->set_id(static_cast<int>(frm.id));
    vertex->set_estimate(util::matrix_to_se3(frm.pose_cw));
    vertex->set_fixed(false);
    auto* const frm_vtx = optimizer.add_vertex(std::move(vertex));

    const bool is_monocular = frm.camera->setup_type == camera::setup_type::Monocular;
    // The kernel width applies to the error itself while the bound applies to its square, hence
    // the root: about 2.45 for 5.99146 and 2.80 for 7.81473.
    const float sqrt_chi_sq = is_monocular ? std::sqrt(chi_sq_2d) : std::sqrt(chi_sq_3d);

    if (frm.outlier_flags.size() < frm.landmarks.size()) {
        frm.outlier_flags.resize(frm.landmarks.size(), false);
    }

    unsigned int num_init_obs = 0;
    std::vector<g2o::se3::pose_opt_edge_wrapper<data::frame>> pose_opt_edge_wraps;
    pose_opt_edge_wraps.reserve(frm.landmarks.size());
    const auto num_keypts = std::min(frm.landmarks.size(), frm.undist_keypts.size());
    for (unsigned int idx = 0; idx < num_keypts; ++idx) {
        data::landmark* const lm = frm.landmarks[idx];
        if (!lm || lm->will_be_erased()) {
            continue;
        }
        const auto& undist_keypt = frm.undist_keypts[idx];
        const auto octave = static_cast<unsigned int>(undist_keypt.octave);
        // A negative octave wraps to a huge unsigned value in the cast, so this one test rejects
        // both ends of the range; -1 becomes 4294967295.
        if (octave >= frm.inv_level_sigma_sq.size()) {
            continue;
        }

        ++num_init_obs;
        // Clears a flag left by an earlier call. With no flag set, the check after the first solve
        // reads the error that the solve left in the edge.
        frm.outlier_flags[idx] = false;

        const float x_right = idx < frm.x_rights.size() ? frm.x_rights[idx] : -1.0f;
        pose_opt_edge_wraps.emplace_back(&frm, frm_vtx, lm->get_pos_in_world(), idx,
                                         undist_keypt.pt.x, undist_keypt.pt.y, x_right,
                                         frm.inv_level_sigma_sq[octave], sqrt_chi_sq);
        optimizer.add_edge(pose_opt_edge_wraps.back().take_edge());
    }

    if (num_init_obs < min_num_observations) {
        return 0;
    }

    unsigned int num_bad_obs = 0;
    for (unsigned int trial = 0; trial < num_trials_; ++trial) {
        optimizer.initialize_optimization();
        optimizer.optimize(num_each_iter_);

        num_bad_obs = 0;
        for (auto& wrap : pose_opt_edge_wraps) {
            auto* const edge = wrap.edge_;
            // An edge left out of this trial holds the error of the previous estimate.
            if (frm.outlier_flags[wrap.idx_]) {
                edge->compute_error();
            }

            const double chi_sq_thr = wrap.is_monocular_ ? chi_sq_2d : chi_sq_3d;
            // Every observation is judged again in each trial, so one flagged earlier returns to
            // level 0 once its chi2 is back at or below the bound.
            if (chi_sq_thr < edge->chi2()) {
                frm.outlier_flags[wrap.idx_] = true;
                edge->set_level(1);
                ++num_bad_obs;
            } else {
                frm.outlier_flags[wrap.idx_] = false;
                edge->set_level(0);
            }

            // With 4 trials this holds at trial 2, so trial 3 is the one solved without kernels.
            if (trial + 2 == num_trials_) {
                edge->set_robust_kernel(nullptr);
            }
        }

        // With 20 usable observations and 16 flagged, 4 remain and the trials end early; the pose
        // reached so far is still written and 4 is returned.
        if (num_init_obs - num_bad_obs < min_num_observations) {
            break;
        }
    }

    frm.set_cam_pose(frm_vtx->estimate());
    return num_init_obs - num_bad_obs;
}

}  // namespace optimize
}  // namespace kestrel
