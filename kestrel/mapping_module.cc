#include "kestrel/mapping_module.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <thread>

#include <spdlog/spdlog.h>

#include "kestrel/util/scope_exit.h"

#include "kestrel/data/graph_node.h"
#include "kestrel/data/graveyard_holder.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/data/map_database.h"
#include "kestrel/global_optimization_module.h"
#include "kestrel/match/fuse.h"
#include "kestrel/match/robust.h"
#include "kestrel/module/two_view_triangulator.h"
#include "kestrel/optimize/g2o/core/solver_threads.h"
#include "kestrel/solve/essential_solver.h"
#include "kestrel/util/worker_pool.h"

namespace kestrel {

mapping_module::mapping_module(data::map_database* map_db, const bool is_monocular)
    : local_map_cleaner_(is_monocular), map_db_(map_db), is_monocular_(is_monocular) {
    spdlog::debug("CONSTRUCT: mapping_module");
}

mapping_module::~mapping_module() { spdlog::debug("DESTRUCT: mapping_module"); }

void mapping_module::set_tracking_module(tracking_module* tracker) { tracker_ = tracker; }

void mapping_module::set_global_optimization_module(global_optimization_module* global_optimizer) {
    global_optimizer_ = global_optimizer;
}

void mapping_module::run() {
    requests_.mark_running();
    const util::scope_exit mark_terminated([this] {
        requests_.mark_terminated(true);
        spdlog::info("local bundle adjustments: {} finished, {} aborted", num_local_BA_finished_,
                     num_local_BA_aborted_);
        log_step_times_summary();
        spdlog::info("terminate mapping module");
    });
    // Declared after the exit steps, so that it goes offline before the module is marked
    // terminated.
    const data::graveyard_holder graveyard_presence(map_db_ ? &map_db_->get_graveyard() : nullptr,
                                                    holder,
                                                    [this] { forget_erased_map_objects(); });
    spdlog::info("start mapping module");
    step_times_.start();
    // One pool for every local bundle adjustment of this thread.
    util::worker_pool solver_pool(optimize::g2o::max_solver_threads());

    while (true) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        keyfrm_acceptability_.store(false);

        // Quiescent point: between two keyframes the thread keeps only the watched fresh
        // landmarks and the current keyframe, which drop the erased objects. The queued
        // keyframes are covered by the tracker's token.
        graveyard_presence.pass_quiescent_point();

        if (requests_.terminate_is_requested()) {
            break;
        }

        if (requests_.pause_is_requested()) {
            // Everything queued before the pause is mapped and passed on first.
            while (keyframe_is_queued()) {
                map_and_pass_on(solver_pool);
            }
            // A paused thread keeps nothing but what it keeps between two keyframes, so it goes
            // on passing quiescent points and does not hold up the freeing of erased objects.
            requests_.pause_and_wait(
                [&graveyard_presence] { graveyard_presence.pass_quiescent_point(); });
        }

        const bool was_reset = requests_.reset_if_requested([this] { reset(); });
        if (!was_reset && keyframe_is_queued()) {
            map_and_pass_on(solver_pool);
        }

        keyfrm_acceptability_.store(true);
    }
}

void mapping_module::reset() {
    spdlog::info("reset mapping module");
    // Keyframes that tracking made and mapping has not registered yet are in no table of the
    // map, so clearing the map would not free them. They may still be the reference keyframe of
    // recorded frames, which the map clear that follows every reset drops under the map's
    // update mutex: the graveyard frees them then, not here.
    std::vector<data::keyframe*> unmapped;
    {
        std::lock_guard<std::mutex> lock(mtx_keyfrm_queue_);
        for (const auto& queued : keyfrms_queue_) {
            unmapped.push_back(queued.keyfrm);
        }
        keyfrms_queue_.clear();
    }
    if (map_db_) {
        const auto in_map = map_db_->get_all_keyframes();
        const std::unordered_set<data::keyframe*> mapped(in_map.begin(), in_map.end());
        for (data::keyframe* keyfrm : unmapped) {
            if (!mapped.count(keyfrm)) {
                map_db_->bury(keyfrm);
            }
        }
    }
    local_map_cleaner_.reset();
    cur_keyfrm_.store(nullptr);
}

void mapping_module::map_and_pass_on(util::worker_pool& solver_pool) {
    step_times_.begin_keyframe();
    process_queued_keyframe(solver_pool);
    step_times_.end_keyframe();
    log_keyframe_step_times();
    if (global_optimizer_) {
        global_optimizer_->queue_keyframe(cur_keyfrm_.load());
    }
}

void mapping_module::log_keyframe_step_times() const {
    using step = module::mapping_step_times::step;
    const data::keyframe* cur_keyfrm = cur_keyfrm_.load();
    spdlog::debug(
        "keyframe {}: mapped in {:.2f} ms (registration {:.2f}, landmark culling {:.2f}, "
        "triangulation {:.2f}, fusion {:.2f}, local BA {:.2f}, keyframe culling {:.2f})",
        cur_keyfrm ? static_cast<long>(cur_keyfrm->id) : -1L, step_times_.last_keyframe_ms(),
        step_times_.keyframe_ms(step::registration),
        step_times_.keyframe_ms(step::landmark_culling),
        step_times_.keyframe_ms(step::triangulation), step_times_.keyframe_ms(step::fusion),
        step_times_.keyframe_ms(step::local_BA), step_times_.keyframe_ms(step::keyframe_culling));
}

void mapping_module::log_step_times_summary() const {
    using step = module::mapping_step_times::step;
    spdlog::debug(
        "mapping thread busy {:.1f} % of {:.1f} s, {} keyframes; mean ms per keyframe that ran the "
        "step: registration {:.2f}, landmark culling {:.2f}, triangulation {:.2f}, fusion {:.2f}, "
        "local BA {:.2f}, keyframe culling {:.2f}",
        100.0 * step_times_.busy_share(), step_times_.elapsed_s(), step_times_.num_keyframes(),
        step_times_.mean_ms(step::registration), step_times_.mean_ms(step::landmark_culling),
        step_times_.mean_ms(step::triangulation), step_times_.mean_ms(step::fusion),
        step_times_.mean_ms(step::local_BA), step_times_.mean_ms(step::keyframe_culling));
}

void mapping_module::forget_erased_map_objects() {
    local_map_cleaner_.forget_erased_landmarks();
    const data::keyframe* cur_keyfrm = cur_keyfrm_.load();
    if (cur_keyfrm && cur_keyfrm->will_be_erased()) {
        cur_keyfrm_.store(nullptr);
    }
}

void mapping_module::process_queued_keyframe(util::worker_pool& solver_pool) {
    using step = module::mapping_step_times::step;
    std::optional<module::mapping_step_times::scoped_step> registration(std::in_place, step_times_,
                                                                        step::registration);
    data::keyframe* cur_keyfrm = nullptr;
    {
        // The keyframe's slots were valid for the tracker's token when it was queued; this
        // thread holds that token from the moment the keyframe leaves the queue, which the
        // tracker reads under the same mutex.
        std::lock_guard<std::mutex> lock(mtx_keyfrm_queue_);
        const queued_keyframe queued = keyfrms_queue_.front();
        keyfrms_queue_.pop_front();
        cur_keyfrm = queued.keyfrm;
        if (map_db_) {
            map_db_->get_graveyard().hold_back(holder, queued.token);
        }
    }
    cur_keyfrm_.store(cur_keyfrm);
    if (!cur_keyfrm) {
        throw std::invalid_argument("mapping module: a null keyframe was queued");
    }

    const data::keyframe* origin_keyfrm = map_db_->origin_keyframe.load();
    if (origin_keyfrm) {
        local_map_cleaner_.set_origin_keyframe_id(origin_keyfrm->id);
    }

    // Register the keyframe: its observations, its place in the graph and in the map.
    cur_keyfrm->compute_bow();
    const auto cur_lms = cur_keyfrm->get_landmarks();
    for (unsigned int idx = 0; idx < cur_lms.size(); ++idx) {
        data::landmark* lm = cur_lms.at(idx);
        if (!lm) {
            continue;
        }
        if (lm->will_be_erased()) {
            // Erased while the keyframe was queued: erasing did not know this observer, so the
            // slot is emptied here, before the erased landmark can be freed under it.
            cur_keyfrm->erase_landmark_with_index(idx);
            continue;
        }
        if (lm->is_observed_in_keyframe(cur_keyfrm)) {
            if (lm->get_index_in_keyframe(cur_keyfrm) != static_cast<int>(idx)) {
                // A second keypoint matched to the same landmark (two landmarks of the last
                // frame replaced by one): the landmark records one observation per keyframe, so
                // the other slot is emptied, which erasing the landmark would not reach.
                cur_keyfrm->erase_landmark_with_index(idx);
                continue;
            }
            // Created together with the keyframe: watched like the triangulated ones.
            local_map_cleaner_.add_fresh_landmark(lm);
        } else {
            lm->add_observation(cur_keyfrm, idx);
            lm->update_normal_and_depth();
            lm->compute_descriptor();
        }
    }
    cur_keyfrm->graph_node->update_connections();
    map_db_->add_keyframe(cur_keyfrm);
    registration.reset();

    const unsigned int num_culled = [this, cur_keyfrm] {
        const module::mapping_step_times::scoped_step timed(step_times_, step::landmark_culling);
        return local_map_cleaner_.remove_redundant_landmarks(cur_keyfrm->id);
    }();

    const unsigned int num_lms_before = map_db_->get_num_landmarks();
    {
        const module::mapping_step_times::scoped_step timed(step_times_, step::triangulation);
        create_new_landmarks(cur_keyfrm);
    }
    spdlog::debug("keyframe {}: {} landmarks culled, {} triangulated", cur_keyfrm->id, num_culled,
                  map_db_->get_num_landmarks() - num_lms_before);

    // A waiting keyframe takes precedence over the refinement of this one.
    if (keyframe_is_queued()) {
        spdlog::debug("keyframe {}: not refined, another keyframe waits", cur_keyfrm->id);
        return;
    }

    {
        // Fusion and the refresh of the landmarks and connections it changed.
        const module::mapping_step_times::scoped_step timed(step_times_, step::fusion);
        fuse_duplicated_landmarks(
            cur_keyfrm, get_second_order_covisibilities(cur_keyfrm, is_monocular_ ? 20 : 10, 5));
        for (data::landmark* lm : cur_keyfrm->get_landmarks()) {
            if (!lm || lm->will_be_erased()) {
                continue;
            }
            lm->compute_descriptor();
            lm->update_normal_and_depth();
        }
        cur_keyfrm->graph_node->update_connections();
    }

    if (keyframe_is_queued() || pause_is_requested()) {
        return;
    }

    abort_local_BA_.store(false);
    const char* local_BA_outcome = "skipped";
    if (2 < map_db_->get_num_keyframes()) {
        const module::mapping_step_times::scoped_step timed(step_times_, step::local_BA);
        local_bundle_adjuster_.optimize(cur_keyfrm, &abort_local_BA_, &solver_pool);
        // A keyframe queued meanwhile raises the flag, whether or not it cut the adjustment short.
        const bool aborted = abort_local_BA_.load();
        local_BA_outcome = aborted ? "aborted" : "finished";
        ++(aborted ? num_local_BA_aborted_ : num_local_BA_finished_);
    }
    const unsigned int num_culled_keyfrms = [this, cur_keyfrm] {
        const module::mapping_step_times::scoped_step timed(step_times_, step::keyframe_culling);
        return local_map_cleaner_.remove_redundant_keyframes(cur_keyfrm);
    }();
    spdlog::debug("keyframe {}: local BA {}, {} keyframes culled", cur_keyfrm->id, local_BA_outcome,
                  num_culled_keyfrms);
}

void mapping_module::create_new_landmarks(data::keyframe* cur_keyfrm) {
    const auto cur_covisibilities =
        cur_keyfrm->graph_node->get_top_n_covisibilities(is_monocular_ ? 20 : 10);

    const match::robust robust_matcher(0.0f, false);
    const Eigen::Vector3d cur_cam_center = cur_keyfrm->get_cam_center();

    for (unsigned int i = 0; i < cur_covisibilities.size(); ++i) {
        // The first two neighbours are always used; the others only while nothing waits.
        if (2 <= i && keyframe_is_queued()) {
            return;
        }
        data::keyframe* ngh_keyfrm = cur_covisibilities.at(i);

        // A baseline too short for the scene depth (monocular) or the stereo baseline gives
        // no reliable depth.
        const double baseline_dist = (cur_cam_center - ngh_keyfrm->get_cam_center()).norm();
        if (is_monocular_) {
            // Without landmarks the neighbour has no depth to compare with: passed over.
            const auto median_depth = ngh_keyfrm->compute_median_depth(true);
            constexpr double min_ratio =
                module::two_view_triangulator::min_monocular_baseline_to_depth;
            if (!median_depth || baseline_dist < min_ratio * static_cast<double>(*median_depth)) {
                spdlog::debug("keyframe {} with {}: baseline {:.4f} < {} x median depth {:.3f}",
                              cur_keyfrm->id, ngh_keyfrm->id, baseline_dist, min_ratio,
                              median_depth ? *median_depth : -1.0f);
                continue;
            }
        } else if (baseline_dist < ngh_keyfrm->camera->true_baseline) {
            continue;
        }

        // E takes the neighbour's bearings to the current keyframe's.
        const Eigen::Matrix3d E_ngh_to_cur = solve::essential_solver::compute_essential_from_poses(
            ngh_keyfrm->get_rotation(), ngh_keyfrm->get_translation(), cur_keyfrm->get_rotation(),
            cur_keyfrm->get_translation());

        std::vector<std::pair<unsigned int, unsigned int>> matched_idx_pairs;
        robust_matcher.match_keypoints_for_triangulation(cur_keyfrm, ngh_keyfrm, E_ngh_to_cur,
                                                         matched_idx_pairs);

        triangulate_with_two_keyframes(cur_keyfrm, ngh_keyfrm, matched_idx_pairs);
    }
}

void mapping_module::triangulate_with_two_keyframes(
    data::keyframe* keyfrm_1, data::keyframe* keyfrm_2,
    const std::vector<std::pair<unsigned int, unsigned int>>& matched_idx_pairs) {
    const module::two_view_triangulator triangulator(keyfrm_1, keyfrm_2, 1.0f);
    const Eigen::Vector3d cam_center_1 = keyfrm_1->get_cam_center();
    const Eigen::Vector3d cam_center_2 = keyfrm_2->get_cam_center();
    std::vector<double> parallaxes_deg;

    for (const auto& idx_pair : matched_idx_pairs) {
        const unsigned int idx_1 = idx_pair.first;
        const unsigned int idx_2 = idx_pair.second;

        Eigen::Vector3d pos_w;
        if (!triangulator.triangulate(idx_1, idx_2, pos_w)) {
            continue;
        }

        // The map database owns the new landmark from here on.
        auto* lm = new data::landmark(pos_w, keyfrm_1, map_db_);
        lm->add_observation(keyfrm_1, idx_1);
        lm->add_observation(keyfrm_2, idx_2);
        keyfrm_1->add_landmark(lm, idx_1);
        keyfrm_2->add_landmark(lm, idx_2);
        lm->compute_descriptor();
        lm->update_normal_and_depth();
        map_db_->add_landmark(lm);

        local_map_cleaner_.add_fresh_landmark(lm);
        const Eigen::Vector3d ray_1 = (pos_w - cam_center_1).normalized();
        const Eigen::Vector3d ray_2 = (pos_w - cam_center_2).normalized();
        parallaxes_deg.push_back(std::acos(std::clamp(ray_1.dot(ray_2), -1.0, 1.0)) * 180.0 / M_PI);
    }
    // The parallax of the points made, against the baseline (debug lines for trace runs).
    double median_parallax_deg = -1.0;
    if (!parallaxes_deg.empty()) {
        auto middle = parallaxes_deg.begin() + parallaxes_deg.size() / 2;
        std::nth_element(parallaxes_deg.begin(), middle, parallaxes_deg.end());
        median_parallax_deg = *middle;
    }
    spdlog::debug(
        "keyframe {} with {}: baseline {:.4f}, {} pairs, {} triangulated, median parallax {:.2f} "
        "deg",
        keyfrm_1->id, keyfrm_2->id, (cam_center_1 - cam_center_2).norm(), matched_idx_pairs.size(),
        parallaxes_deg.size(), median_parallax_deg);
}

std::unordered_set<data::keyframe*> mapping_module::get_second_order_covisibilities(
    data::keyframe* cur_keyfrm, const unsigned int first_order_thr,
    const unsigned int second_order_thr) const {
    const auto first_order_covisibilities =
        cur_keyfrm->graph_node->get_top_n_covisibilities(first_order_thr);

    std::unordered_set<data::keyframe*> fuse_tgt_keyfrms;
    fuse_tgt_keyfrms.reserve(2 * first_order_covisibilities.size());

    for (data::keyframe* first_order_covis : first_order_covisibilities) {
        if (first_order_covis->will_be_erased()) {
            continue;
        }
        // Already a target (as another's second-order neighbour): its neighbours are not added.
        if (!fuse_tgt_keyfrms.insert(first_order_covis).second) {
            continue;
        }
        for (data::keyframe* second_order_covis :
             first_order_covis->graph_node->get_top_n_covisibilities(second_order_thr)) {
            if (second_order_covis->will_be_erased() || second_order_covis->id == cur_keyfrm->id) {
                continue;
            }
            fuse_tgt_keyfrms.insert(second_order_covis);
        }
    }
    return fuse_tgt_keyfrms;
}

void mapping_module::fuse_duplicated_landmarks(
    data::keyframe* cur_keyfrm, const std::unordered_set<data::keyframe*>& fuse_tgt_keyfrms) const {
    const match::fuse fuse_matcher(0.6f, true);
    unsigned int num_fused = 0;

    // The current keyframe's landmarks into each target
    {
        const auto cur_lms = cur_keyfrm->get_landmarks();
        for (data::keyframe* fuse_tgt_keyfrm : fuse_tgt_keyfrms) {
            num_fused += fuse_matcher.merge_into_keyframe_from_list(fuse_tgt_keyfrm, cur_lms, 3.0f);
        }
    }

    // The targets' landmarks into the current keyframe
    std::unordered_set<data::landmark*> candidate_lms;
    candidate_lms.reserve(static_cast<std::size_t>(cur_keyfrm->num_keypoints) *
                          fuse_tgt_keyfrms.size());
    for (data::keyframe* fuse_tgt_keyfrm : fuse_tgt_keyfrms) {
        for (data::landmark* lm : fuse_tgt_keyfrm->get_landmarks()) {
            if (lm && !lm->will_be_erased()) {
                candidate_lms.insert(lm);
            }
        }
    }
    num_fused += fuse_matcher.merge_into_keyframe_from_set(cur_keyfrm, candidate_lms, 3.0f);
    spdlog::debug("keyframe {}: {} landmarks fused", cur_keyfrm->id, num_fused);
}

bool mapping_module::keyframe_is_queued() const {
    std::lock_guard<std::mutex> lock(mtx_keyfrm_queue_);
    return !keyfrms_queue_.empty();
}

void mapping_module::queue_keyframe(data::keyframe* keyfrm) {
    const auto token =
        map_db_ ? map_db_->get_graveyard().published_token(data::graveyard::holder::tracking)
                : data::graveyard::offline;
    std::lock_guard<std::mutex> lock(mtx_keyfrm_queue_);
    keyfrms_queue_.push_back({keyfrm, token});
    abort_local_BA_.store(true);
}

void mapping_module::delete_queued_keyframes() {
    // The keyframes of a new map are queued while already in the map, which frees them.
    std::unordered_set<data::keyframe*> in_map;
    if (map_db_) {
        const auto keyfrms = map_db_->get_all_keyframes();
        in_map.insert(keyfrms.begin(), keyfrms.end());
    }
    std::lock_guard<std::mutex> lock(mtx_keyfrm_queue_);
    for (const auto& queued : keyfrms_queue_) {
        if (!in_map.count(queued.keyfrm)) {
            delete queued.keyfrm;
        }
    }
    keyfrms_queue_.clear();
}

data::graveyard::token mapping_module::get_oldest_queued_token() const {
    std::lock_guard<std::mutex> lock(mtx_keyfrm_queue_);
    data::graveyard::token oldest = data::graveyard::offline;
    for (const auto& queued : keyfrms_queue_) {
        oldest = std::min(oldest, queued.token);
    }
    return oldest;
}

unsigned int mapping_module::get_num_queued_keyframes() const {
    std::lock_guard<std::mutex> lock(mtx_keyfrm_queue_);
    return static_cast<unsigned int>(keyfrms_queue_.size());
}

bool mapping_module::get_keyframe_acceptability() const { return keyfrm_acceptability_.load(); }

void mapping_module::abort_local_BA() { abort_local_BA_.store(true); }

bool mapping_module::set_force_to_run(const bool force_to_run) {
    return requests_.set_force_to_run(force_to_run);
}

bool mapping_module::pause_is_requested() const { return requests_.pause_is_requested(); }

bool mapping_module::is_paused() const { return requests_.is_paused(); }

void mapping_module::request_pause(const module::pause_requester requester) {
    requests_.request_pause(requester, [this] { abort_local_BA_for_pause(); });
}

bool mapping_module::request_pause_and_wait(const module::pause_requester requester,
                                            const std::chrono::microseconds poll_interval,
                                            const std::function<bool()>& give_up) {
    return requests_.request_pause_and_wait(requester, poll_interval, give_up,
                                            [this] { abort_local_BA_for_pause(); });
}

void mapping_module::abort_local_BA_for_pause() {
    // A running local bundle adjustment stops at once; the queue mutex orders the flag with
    // the queueing of keyframes.
    std::lock_guard<std::mutex> lock_queue(mtx_keyfrm_queue_);
    abort_local_BA_.store(true);
}

void mapping_module::resume(const module::pause_requester requester) {
    // The keyframes still queued stay queued: they may already be the tracker's reference
    // keyframe, so they are mapped after the resume instead of being freed here.
    requests_.resume(requester);
}

void mapping_module::request_reset() {
    requests_.request_reset([this] { reset(); });
}

bool mapping_module::reset_is_requested() const { return requests_.reset_is_requested(); }

void mapping_module::request_terminate() { requests_.request_terminate(); }

bool mapping_module::terminate_is_requested() const { return requests_.terminate_is_requested(); }

bool mapping_module::is_terminated() const { return requests_.is_terminated(); }

data::keyframe* mapping_module::get_current_keyframe() const { return cur_keyfrm_.load(); }

}  // namespace kestrel
