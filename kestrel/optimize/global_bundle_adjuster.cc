/*
 * Builds one graph from a snapshot of the map's keyframes and landmarks, optimises it and writes
 * the estimates back. The two vertex containers tie the map to the graph: filled while the graph
 * is built, they are looked up by object id when edges are made and when results are read. Objects
 * can be marked erased while the solver runs, so that mark is tested again before each write.
 * Poses are written before landmarks, whose normals and depths are refreshed last.
 */
#include "kestrel/optimize/global_bundle_adjuster.h"

#include <cmath>
#include <vector>

#include "kestrel/camera/base.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/data/map_database.h"
#include "kestrel/optimize/g2o/core/sparse_optimizer.h"
#include "kestrel/optimize/g2o/landmark_vertex_container.h"
#include "kestrel/optimize/g2o/se3/reproj_edge_wrapper.h"
#include "kestrel/optimize/g2o/se3/shot_vertex_container.h"
#include "kestrel/util/converter.h"

namespace kestrel {
namespace optimize {

global_bundle_adjuster::global_bundle_adjuster(data::map_database* map_db,
                                               const unsigned int num_iter,
                                               const bool use_huber_kernel)
    : map_db_(map_db), num_iter_(num_iter), use_huber_kernel_(use_huber_kernel) {}

global_bundle_adjuster::~global_bundle_adjuster() = default;

void global_bundle_adjuster::optimize(const unsigned int lead_keyfrm_id_in_global_BA,
                                      const std::atomic<bool>* const force_stop_flag,
                                      util::worker_pool* const pool) const {
    // 1. Every keyframe and landmark of the map
    const auto keyfrms = map_db_->get_all_keyframes();
    const auto lms = map_db_->get_all_landmarks();
    // Runs parallel to lms by index; an entry turns false when its landmark gets no edge and loses
    // its vertex.
    std::vector<bool> is_optimized_lm(lms.size(), true);

    // 2. The optimiser; landmarks are eliminated first
    g2o::sparse_optimizer optimizer;
    optimizer.set_worker_pool(pool);
    if (force_stop_flag) {
        optimizer.set_force_stop_flag(force_stop_flag);
    }

    // 3. Pose vertices; the origin keyframe is fixed
    g2o::se3::shot_vertex_container keyfrm_vtx_container(0, keyfrms.size());
    for (const auto keyfrm : keyfrms) {
        // A keyframe skipped here has no vertex, which is why later steps ask contains() before
        // get_vertex().
        if (!keyfrm || keyfrm->will_be_erased()) {
            continue;
        }
        optimizer.add_vertex(
            keyfrm_vtx_container.make_vertex(keyfrm->id, keyfrm->get_cam_pose(), keyfrm->id == 0));
    }

    // 4. Huber deltas (the chi-square quantiles in single precision)
    const float sqrt_chi_sq_2D = std::sqrt(5.99146f);
    // The Huber threshold applies to the error's norm, not its square, hence the roots: about
    // 2.448 for two residuals and 2.795 for three.
    const float sqrt_chi_sq_3D = std::sqrt(7.81473f);

    // 5. Landmark vertices and one reprojection edge per observation
    g2o::landmark_vertex_container lm_vtx_container(keyfrm_vtx_container.get_max_vertex_id() + 1,
                                                    lms.size());
    using reproj_edge_wrapper = g2o::se3::reproj_edge_wrapper<data::keyframe>;
    std::vector<reproj_edge_wrapper> reproj_edge_wraps;
    reproj_edge_wraps.reserve(10 * lms.size());

    for (unsigned int i = 0; i < lms.size(); ++i) {
        const auto lm = lms.at(i);
        if (!lm || lm->will_be_erased()) {
            continue;
        }
        // Landmark vertices are numbered from one past the highest keyframe vertex id, so the two
        // kinds cannot clash in the graph: with a highest id of 40 they start at 41.
        auto* lm_vtx = optimizer.add_vertex(
            lm_vtx_container.make_vertex(lm->id, lm->get_pos_in_world(), false));

        unsigned int num_edges = 0;
        for (const auto& keyfrm_and_idx : lm->get_observations()) {
            const auto keyfrm = keyfrm_and_idx.first;
            const auto idx = keyfrm_and_idx.second;
            // The observation may name a keyframe that step 3 skipped or that was not in the
            // snapshot; an edge needs both of its vertices.
            if (!keyfrm || keyfrm->will_be_erased() || !keyfrm_vtx_container.contains(keyfrm->id)) {
                continue;
            }
            auto* keyfrm_vtx = keyfrm_vtx_container.get_vertex(keyfrm->id);
            const auto& undist_keypt = keyfrm->undist_keypoints.at(idx);
            const float x_right = keyfrm->stereo_x_right.at(idx);
            const float inv_sigma_sq = keyfrm->inv_level_sigma_sq.at(undist_keypt.octave);
            // A monocular observation has two residuals (x, y); the other setups add the
            // right-image x as a third.
            const auto sqrt_chi_sq = (keyfrm->camera->setup_type == camera::setup_type::Monocular)
                                         ? sqrt_chi_sq_2D
                                         : sqrt_chi_sq_3D;
            reproj_edge_wraps.emplace_back(keyfrm, keyfrm_vtx, lm, lm_vtx, idx, undist_keypt.pt.x,
                                           undist_keypt.pt.y, x_right, inv_sigma_sq, sqrt_chi_sq,
                                           use_huber_kernel_);
            // The edge passes to the optimiser, while the wrapper stays in the list.
            optimizer.add_edge(reproj_edge_wraps.back().take_edge());
            ++num_edges;
        }

        // Without an edge nothing in the cost determines the position, so the vertex leaves the
        // graph and step 9 must not look it up.
        if (num_edges == 0) {
            optimizer.remove_vertex(lm_vtx);
            is_optimized_lm.at(i) = false;
        }
    }

    // 6. Optimise
    optimizer.initialize_optimization();
    optimizer.optimize(num_iter_);

    // 7. A stop request discards the result
    if (force_stop_flag && force_stop_flag->load()) {
        // This holds even if the flag was raised after the last iteration: no pose or position has
        // been written yet.
        return;
    }

    // 8. Keyframe poses
    for (const auto keyfrm : keyfrms) {
        if (!keyfrm || keyfrm->will_be_erased() || !keyfrm_vtx_container.contains(keyfrm->id)) {
            continue;
        }
        const auto* keyfrm_vtx = keyfrm_vtx_container.get_vertex(keyfrm->id);
        const Eigen::Matrix4d cam_pose_cw = util::se3_to_matrix(keyfrm_vtx->estimate());
        // With lead id 57, for example, keyframe 12 keeps its current pose, and the new one waits
        // in cam_pose_cw_after_loop_BA under the tag 57.
        if (lead_keyfrm_id_in_global_BA == 0) {
            keyfrm->set_cam_pose(cam_pose_cw);
        } else {
            keyfrm->cam_pose_cw_after_loop_BA = cam_pose_cw;
            keyfrm->loop_BA_keyframe_id = lead_keyfrm_id_in_global_BA;
        }
    }

    // 9. Landmark positions
    for (unsigned int i = 0; i < lms.size(); ++i) {
        if (!is_optimized_lm.at(i)) {
            continue;
        }
        const auto lm = lms.at(i);
        if (!lm || lm->will_be_erased()) {
            continue;
        }
        const auto* lm_vtx = lm_vtx_container.get_vertex(lm->id);
        const Eigen::Vector3d pos_w = lm_vtx->estimate();
        if (lead_keyfrm_id_in_global_BA == 0) {
            lm->set_pos_in_world(pos_w);
            // Comes after the new position and after all the poses of step 8, so that it works
            // from adjusted values; the other branch leaves the position alone and needs no
            // refresh.
            lm->update_normal_and_depth();
        } else {
            lm->pos_w_after_loop_BA = pos_w;
            lm->loop_BA_keyframe_id = lead_keyfrm_id_in_global_BA;
        }
    }
}

}  // namespace optimize
}  // namespace kestrel
