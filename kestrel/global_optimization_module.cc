/*
 * Runs a worker loop that takes queued keyframes one at a time, searches each for a loop closure
 * and, on success, corrects the map and starts a bundle adjustment on a second thread. Other
 * threads reach it through the mutex-guarded queue and the request state in `requests_`. A
 * correction pauses mapping, moves the neighbourhood of the current keyframe by similarity
 * transforms, merges duplicated landmarks and lets the graph optimiser spread the change. The
 * mapping module must be set before a loop is corrected, since the correction calls it.
 */
#include "kestrel/global_optimization_module.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include <spdlog/spdlog.h>

#include "kestrel/data/graph_node.h"
#include "kestrel/data/graveyard_holder.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/data/map_database.h"
#include "kestrel/mapping_module.h"
#include "kestrel/match/fuse.h"
#include "kestrel/module/loop_bundle_adjuster.h"
#include "kestrel/module/loop_detector.h"
#include "kestrel/optimize/graph_optimizer.h"
#include "kestrel/tracking_module.h"
#include "kestrel/util/converter.h"
#include "kestrel/util/guarded_thread.h"
#include "kestrel/util/scope_exit.h"

namespace kestrel {

// The map, database and vocabulary are kept as plain pointers and handed on to the helpers, so
// they must outlive the module. Detector and graph optimiser receive the same `fix_scale`, so that
// a loop is measured and spread under one scale setting.
global_optimization_module::global_optimization_module(data::map_database* map_db,
                                                       data::bow_database* bow_db,
                                                       data::bow_vocabulary* bow_vocab,
                                                       const bool fix_scale)
    : map_db_(map_db),
      bow_db_(bow_db),
      bow_vocab_(bow_vocab),
      fix_scale_(fix_scale),
      loop_detector_(std::make_unique<module::loop_detector>(bow_db, bow_vocab, fix_scale)),
      loop_bundle_adjuster_(std::make_unique<module::loop_bundle_adjuster>(map_db, 10)),
      graph_optimizer_(std::make_unique<optimize::graph_optimizer>(map_db, fix_scale)) {
    spdlog::debug("CONSTRUCT: global_optimization_module");
}

// The abort comes before the join, which would otherwise wait for the whole adjustment. run() is
// not stopped here: it uses the members, so it must have returned before destruction.
global_optimization_module::~global_optimization_module() {
    loop_bundle_adjuster_->abort();
    join_loop_BA();
    spdlog::debug("DESTRUCT: global_optimization_module");
}

void global_optimization_module::set_tracking_module(tracking_module* tracker) {
    tracker_ = tracker;
}

void global_optimization_module::set_mapping_module(mapping_module* mapper) {
    mapper_ = mapper;
    // The adjuster works with the same mapping module, so both pointers have to change together.
    loop_bundle_adjuster_->set_mapping_module(mapper);
}

void global_optimization_module::enable_loop_detector() {
    spdlog::info("enable loop detector");
    loop_detector_->enable();
}

void global_optimization_module::disable_loop_detector() {
    spdlog::info("disable loop detector");
    loop_detector_->disable();
}

bool global_optimization_module::loop_detector_is_enabled() const {
    return loop_detector_->is_enabled();
}

bool global_optimization_module::loop_BA_is_running() const {
    return loop_bundle_adjuster_->is_running();
}

// Returns on a termination request and throws when the background adjustment has failed. Each turn
// examines at most one keyframe, so a request waits for the keyframe in hand but not for the rest
// of the queue.
void global_optimization_module::run() {
    requests_.mark_running();
    // Runs during stack unwinding as well, so the module is also marked terminated when the loop
    // throws.
    const util::scope_exit mark_terminated([this] {
        requests_.mark_terminated(false);
        spdlog::info("terminate global optimization module");
    });
    // Declared after the exit steps, so that it goes offline before the module is marked
    // terminated.
    const data::graveyard_holder graveyard_presence(map_db_ ? &map_db_->get_graveyard() : nullptr,
                                                    holder,
                                                    [this] { forget_erased_map_objects(); });
    spdlog::info("start global optimization module");

    while (true) {
        // Sleeps on every turn, even with keyframes waiting: a backlog of 20 takes at least 100
        // ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

        // Quiescent point: between two keyframes the thread keeps only the queue, the current
        // keyframe and the loop detector's records, which drop the erased objects.
        graveyard_presence.pass_quiescent_point();

        if (requests_.terminate_is_requested()) {
            break;
        }
        // An exception cannot cross from the adjustment's thread to this one, so that thread sets
        // a flag and the error is raised here.
        if (loop_BA_has_failed_.load()) {
            throw std::runtime_error("the loop bundle adjustment failed");
        }

        if (requests_.pause_is_requested()) {
            // Paused between two keyframes, the thread keeps passing quiescent points.
            requests_.pause_and_wait(
                [&graveyard_presence] { graveyard_presence.pass_quiescent_point(); });
        }

        const bool was_reset = requests_.reset_if_requested([this] { reset(); });
        // A turn that has reset takes no keyframe; the next one tests the requests again first.
        if (!was_reset && keyframe_is_queued()) {
            examine_queued_keyframe();
        }
    }
}

void global_optimization_module::reset() {
    spdlog::info("reset global optimization module");
    {
        // The lock ends before the wait for the adjustment below, so threads that queue keyframes
        // are not held up by it.
        std::lock_guard<std::mutex> lock(mtx_keyfrm_queue_);
        keyfrms_queue_.clear();
    }
    // The map is cleared after this reset: a running loop bundle adjustment must not go on
    // working on keyframes and landmarks that are about to be freed.
    stop_loop_BA();
    // Keyframe 0 is refused by queue_keyframe(), so 0 cannot be the id of a loop corrected here.
    loop_detector_->set_loop_correct_keyframe_id(0);
    loop_detector_->forget_map_objects();
    cur_keyfrm_.store(nullptr);
}

// Callback of the graveyard holder. It reaches the members but not the local pointers of a running
// examination or correction, so it must run between two keyframes, never during one.
void global_optimization_module::forget_erased_map_objects() {
    {
        std::lock_guard<std::mutex> lock(mtx_keyfrm_queue_);
        keyfrms_queue_.remove_if(
            [](const data::keyframe* keyfrm) { return keyfrm->will_be_erased(); });
    }
    const data::keyframe* cur_keyfrm = cur_keyfrm_.load();
    if (cur_keyfrm && cur_keyfrm->will_be_erased()) {
        cur_keyfrm_.store(nullptr);
    }
    loop_detector_->forget_erased_map_objects();
}

// Needs a non-empty queue, because front() on an empty list is undefined; run() checks
// keyframe_is_queued() first.
void global_optimization_module::examine_queued_keyframe() {
    data::keyframe* keyfrm = nullptr;
    {
        std::lock_guard<std::mutex> lock(mtx_keyfrm_queue_);
        keyfrm = keyfrms_queue_.front();
        keyfrms_queue_.pop_front();
    }
    cur_keyfrm_.store(keyfrm);
    // Protect first, then test: in the reverse order, mapping could mark the keyframe for erasure
    // between the two steps.
    keyfrm->set_not_to_be_erased();
    // Culled by mapping after it was queued: it must not enter the bag-of-words database.
    if (keyfrm->will_be_erased()) {
        cur_keyfrm_.store(nullptr);
        return;
    }

    const auto loop = detect_loop(keyfrm);
    if (!loop) {
        // Lifts the protection taken above. With a loop found, that duty passes to correct_loop(),
        // which lifts it if the correction is abandoned.
        keyfrm->set_to_be_erased();
        return;
    }
    correct_loop(*loop);
}

std::optional<global_optimization_module::detected_loop> global_optimization_module::detect_loop(
    data::keyframe* keyfrm) {
    loop_detector_->set_current_keyframe(keyfrm);
    // Validation runs only if there are candidates, and the results below are read only after both
    // steps have succeeded.
    if (!loop_detector_->detect_loop_candidates() || !loop_detector_->validate_candidates()) {
        return std::nullopt;
    }
    return detected_loop{keyfrm, loop_detector_->get_selected_candidate_keyframe(),
                         loop_detector_->get_Sim3_world_to_current(),
                         loop_detector_->get_current_matched_landmarks(),
                         loop_detector_->get_candidate_neighborhood_landmarks()};
}

// On return no adjustment is running, so the caller may let the map be cleared.
void global_optimization_module::stop_loop_BA() {
    loop_bundle_adjuster_->abort();
    join_loop_BA();
}

// Waits without asking the adjustment to stop; callers that want a short wait abort it first.
// Resetting the pointer makes null mean that no thread is left to join, which correct_loop()
// relies on.
void global_optimization_module::join_loop_BA() {
    while (loop_bundle_adjuster_->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (thread_for_loop_BA_) {
        thread_for_loop_BA_->join();
        thread_for_loop_BA_.reset();
    }
}

void global_optimization_module::correct_loop(const detected_loop& loop) {
    spdlog::info("detect loop: keyframe {} - keyframe {}", loop.candidate_keyfrm->id,
                 loop.cur_keyfrm->id);

    loop_bundle_adjuster_->count_loop_BA_execution();

    // Local mapping stays paused for the whole correction. The pause is the correction's own:
    // mapping that the user switched off, or that another requester paused, stays paused after
    // it.
    const util::scope_exit resume_mapping(
        [this] { mapper_->resume(module::pause_requester::loop_correction); });
    // An adjustment left from an earlier loop started from the map before this correction. It is
    // told to stop now and joined further down, after the correction. The pointer test also covers
    // a thread that exists while is_running() is false.
    if (thread_for_loop_BA_ || loop_bundle_adjuster_->is_running()) {
        loop_bundle_adjuster_->abort();
    }
    // A reset clears the map that the correction would change, and a termination ends the run:
    // either ends the wait, and the loop is left uncorrected.
    const bool mapping_is_paused = mapper_->request_pause_and_wait(
        module::pause_requester::loop_correction, std::chrono::milliseconds(2),
        [this] { return requests_.reset_is_requested() || requests_.terminate_is_requested(); });
    if (!mapping_is_paused) {
        spdlog::info("loop correction abandoned: the module is reset or terminated");
        // Without this the current keyframe would keep the protection from
        // examine_queued_keyframe() for good.
        loop.cur_keyfrm->set_to_be_erased();
        loop.candidate_keyfrm->set_to_be_erased();
        return;
    }

    apply_loop_correction(loop);

    // The previous thread must have ended before its object is replaced, and the adjuster serves
    // one run at a time. The new thread captures the id by value, because `loop` belongs to the
    // caller and may be gone while the adjustment still runs.
    join_loop_BA();
    const unsigned int cur_keyfrm_id = loop.cur_keyfrm->id;
    thread_for_loop_BA_ = std::make_unique<util::guarded_thread>(
        "loop bundle adjustment",
        [this, cur_keyfrm_id] { loop_bundle_adjuster_->optimize(cur_keyfrm_id); },
        [this] { loop_BA_has_failed_.store(true); });

    // Reached only after a completed correction, so an abandoned loop leaves the detector's record
    // as it was.
    loop_detector_->set_loop_correct_keyframe_id(cur_keyfrm_id);
}

void global_optimization_module::apply_loop_correction(const detected_loop& loop) {
    data::keyframe* const cur_keyfrm = loop.cur_keyfrm;
    // Refreshed first, so that the neighbours come from the current observations. The current
    // keyframe joins the list because it has to be corrected along with them.
    cur_keyfrm->graph_node->update_connections();
    std::vector<data::keyframe*> curr_neighbors = cur_keyfrm->graph_node->get_covisibilities();
    curr_neighbors.push_back(cur_keyfrm);

    keyframe_sim3_map Sim3s_nw_before_correction;
    keyframe_sim3_map Sim3s_nw_after_correction;
    {
        // One lock spans reading the old poses and writing the new ones, so other holders of the
        // mutex never see the neighbourhood half moved. Both maps must be complete before anything
        // moves, since they are computed from the poses that the last step overwrites. The scope
        // closes before replace_duplicated_landmarks(), which locks the same mutex again.
        std::lock_guard<std::mutex> lock(data::map_database::map_update_mutex);
        const Eigen::Matrix4d cam_pose_wc_before_correction = cur_keyfrm->get_cam_pose_inv();
        Sim3s_nw_before_correction = get_Sim3s_before_loop_correction(curr_neighbors);
        Sim3s_nw_after_correction = get_Sim3s_after_loop_correction(
            cam_pose_wc_before_correction, loop.Sim3_world_to_current, curr_neighbors);
        correct_covisibility_landmarks(cur_keyfrm->id, Sim3s_nw_after_correction,
                                       Sim3s_nw_before_correction);
        correct_covisibility_keyframes(Sim3s_nw_after_correction);
    }

    replace_duplicated_landmarks(loop, Sim3s_nw_after_correction);

    // Has to follow the merging: landmarks that now share observations are what creates links
    // across the loop.
    const auto new_connections = extract_new_connections(curr_neighbors);

    graph_optimizer_->optimize(loop.candidate_keyfrm, cur_keyfrm, Sim3s_nw_before_correction,
                               Sim3s_nw_after_correction, new_connections);

    loop.candidate_keyfrm->graph_node->add_loop_edge(cur_keyfrm);
    cur_keyfrm->graph_node->add_loop_edge(loop.candidate_keyfrm);
}

global_optimization_module::keyframe_sim3_map
global_optimization_module::get_Sim3s_before_loop_correction(
    const std::vector<data::keyframe*>& neighbors) const {
    keyframe_sim3_map Sim3s_nw_before_correction;
    for (data::keyframe* const neighbor : neighbors) {
        // A keyframe pose is rigid, hence the scale of 1.
        Sim3s_nw_before_correction[neighbor] =
            util::sim3(neighbor->get_rotation(), neighbor->get_translation(), 1.0);
    }
    return Sim3s_nw_before_correction;
}

global_optimization_module::keyframe_sim3_map
global_optimization_module::get_Sim3s_after_loop_correction(
    const Eigen::Matrix4d& cam_pose_wc_before_correction, const util::sim3& g2o_Sim3_cw,
    const std::vector<data::keyframe*>& neighbors) const {
    keyframe_sim3_map Sim3s_nw_after_correction;
    for (data::keyframe* const neighbor : neighbors) {
        // The neighbour relative to the current keyframe, then the corrected current keyframe.
        const Eigen::Matrix4d cam_pose_nc =
            neighbor->get_cam_pose() * cam_pose_wc_before_correction;
        // The relative pose is rigid, so each neighbour takes over the scale of the corrected
        // current keyframe: 1 x 2 = 2. For the current keyframe itself the relative pose is the
        // identity, up to rounding, and the result is the given similarity.
        const util::sim3 Sim3_nc(cam_pose_nc.block<3, 3>(0, 0), cam_pose_nc.block<3, 1>(0, 3), 1.0);
        Sim3s_nw_after_correction[neighbor] = Sim3_nc * g2o_Sim3_cw;
    }
    return Sim3s_nw_after_correction;
}

void global_optimization_module::correct_covisibility_landmarks(
    const unsigned int cur_keyfrm_id, const keyframe_sim3_map& Sim3s_nw_after_correction,
    const keyframe_sim3_map& Sim3s_nw_before_correction) const {
    for (const auto& [neighbor, Sim3_nw_after_correction] : Sim3s_nw_after_correction) {
        const util::sim3 Sim3_wn_after_correction = Sim3_nw_after_correction.inverse();
        // at() requires the same keyframes in both maps, which holds because both are built from
        // one neighbour list.
        const util::sim3& Sim3_nw_before_correction = Sim3s_nw_before_correction.at(neighbor);
        for (data::landmark* const lm : neighbor->get_landmarks()) {
            if (!lm || lm->will_be_erased() || lm->loop_fusion_keyframe_id == cur_keyfrm_id) {
                continue;
            }
            // Each landmark is moved once, by the first neighbour that reaches it.
            lm->loop_fusion_keyframe_id = cur_keyfrm_id;
            // Records whose transform moved the landmark, as other neighbours that see it skip it.
            lm->loop_fusion_ref_keyframe_id = neighbor->id;
            // Into the neighbour's camera by the old transform, back to the world by the inverse
            // of the new one. Without rotation, with an old transform x and a new one 2x + 2, a
            // landmark at x = 4 maps to 4 and then to (4 - 2) / 2 = 1.
            lm->set_pos_in_world(Sim3_wn_after_correction.map(
                Sim3_nw_before_correction.map(lm->get_pos_in_world())));
            lm->update_normal_and_depth();
        }
    }
}

void global_optimization_module::correct_covisibility_keyframes(
    const keyframe_sim3_map& Sim3s_nw_after_correction) const {
    for (const auto& [neighbor, Sim3_nw_after_correction] : Sim3s_nw_after_correction) {
        const double scale = Sim3_nw_after_correction.scale();
        Eigen::Matrix4d cam_pose_nw = Eigen::Matrix4d::Identity();
        cam_pose_nw.block<3, 3>(0, 0) = Sim3_nw_after_correction.rotation().toRotationMatrix();
        // Dividing sRp + t by s leaves Rp + t/s, a rigid pose with the same viewing rays. In the
        // example of the landmarks, 2x + 2 becomes x + 1, so the landmark moved to 1 lies at 2 in
        // the camera, half its former 4.
        cam_pose_nw.block<3, 1>(0, 3) = Sim3_nw_after_correction.translation() / scale;
        neighbor->set_cam_pose(cam_pose_nw);
        neighbor->graph_node->update_connections();
    }
}

// Merges in two passes, first the validated matches of the current keyframe, then the landmarks
// around the candidate searched in each corrected neighbour. In both, the landmark from the
// matched side replaces the one found in the keyframe.
void global_optimization_module::replace_duplicated_landmarks(
    const detected_loop& loop, const keyframe_sim3_map& Sim3s_nw_after_correction) const {
    data::keyframe* const cur_keyfrm = loop.cur_keyfrm;
    const std::vector<data::landmark*>& curr_match_lms = loop.curr_match_lms;
    {
        std::lock_guard<std::mutex> lock(data::map_database::map_update_mutex);
        for (unsigned int idx = 0; idx < cur_keyfrm->num_keypoints; ++idx) {
            // The matches are indexed by keypoint of the current keyframe, with null for a
            // keypoint without a match.
            data::landmark* const curr_match_lm = curr_match_lms.at(idx);
            // Mapping may have erased a match between the validation and its pause: an erased
            // landmark must not take observations again.
            if (!curr_match_lm || curr_match_lm->will_be_erased()) {
                continue;
            }
            data::landmark* const lm_in_curr = cur_keyfrm->get_landmark(idx);
            if (lm_in_curr) {
                lm_in_curr->replace(curr_match_lm);
            } else if (!curr_match_lm->is_observed_in_keyframe(cur_keyfrm)) {
                // One slot per landmark and keyframe, the one its observation records.
                cur_keyfrm->add_landmark(curr_match_lm, idx);
                // Keyframe slot and observation are two halves of one link and must name the same
                // index; the descriptor is computed afterwards so that it can take in the new
                // observation.
                curr_match_lm->add_observation(cur_keyfrm, idx);
                curr_match_lm->compute_descriptor();
            }
        }
    }

    const std::vector<data::landmark*>& cand_neighbor_lms = loop.cand_neighbor_lms;
    const match::fuse fuse_matcher(0.8, true);
    for (const auto& [neighbor, Sim3_nw_after_correction] : Sim3s_nw_after_correction) {
        // A fresh list for each neighbour: entry i is the landmark there that duplicates
        // cand_neighbor_lms[i], or null.
        std::vector<data::landmark*> duplicated_lms(cand_neighbor_lms.size(), nullptr);
        fuse_matcher.find_duplicates_through_similarity(
            neighbor, util::sim3_to_matrix(Sim3_nw_after_correction), cand_neighbor_lms, 4.0,
            duplicated_lms);

        // The search above runs without the lock, which is held just for the replacements of one
        // neighbour. Erasure is tested again here, as a candidate may have been erased since it
        // was collected.
        std::lock_guard<std::mutex> lock(data::map_database::map_update_mutex);
        for (std::size_t i = 0; i < cand_neighbor_lms.size(); ++i) {
            if (duplicated_lms[i] && !cand_neighbor_lms[i]->will_be_erased()) {
                duplicated_lms[i]->replace(cand_neighbor_lms[i]);
            }
        }
    }
}

std::map<data::keyframe*, std::set<data::keyframe*>>
global_optimization_module::extract_new_connections(
    const std::vector<data::keyframe*>& covisibilities) const {
    std::map<data::keyframe*, std::set<data::keyframe*>> new_connections;
    for (data::keyframe* const covisibility : covisibilities) {
        // `const auto` makes a copy, so the update on the next line cannot change it. If a
        // keyframe was linked to {A, B}, is now linked to {A, B, C, D}, and D is in the given
        // list, {C} remains. A keyframe that gained nothing still gets an entry, with an empty
        // set.
        const auto neighbors_before_update = covisibility->graph_node->get_covisibilities();
        covisibility->graph_node->update_connections();
        std::set<data::keyframe*> connections = covisibility->graph_node->get_connected_keyframes();
        for (data::keyframe* const keyfrm : covisibilities) {
            connections.erase(keyfrm);
        }
        for (data::keyframe* const keyfrm : neighbors_before_update) {
            connections.erase(keyfrm);
        }
        new_connections[covisibility] = std::move(connections);
    }
    return new_connections;
}

bool global_optimization_module::keyframe_is_queued() const {
    std::lock_guard<std::mutex> lock(mtx_keyfrm_queue_);
    return !keyfrms_queue_.empty();
}

// Called from other threads. A null pointer is refused here, in the caller, rather than failing
// later in run(). Keyframe 0 is dropped silently: of the ids 0, 1, 2 the queue receives 1 and 2.
void global_optimization_module::queue_keyframe(data::keyframe* keyfrm) {
    if (!keyfrm) {
        throw std::invalid_argument("global_optimization_module::queue_keyframe: null keyframe");
    }
    std::lock_guard<std::mutex> lock(mtx_keyfrm_queue_);
    if (keyfrm->id != 0) {
        keyfrms_queue_.push_back(keyfrm);
    }
}

// Leaves out the keyframe under examination, which is popped before its examination starts.
unsigned int global_optimization_module::get_num_queued_keyframes() const {
    std::lock_guard<std::mutex> lock(mtx_keyfrm_queue_);
    return static_cast<unsigned int>(keyfrms_queue_.size());
}

// run() acts on a pause between two keyframes, so a correction in progress is completed first.
void global_optimization_module::request_pause(const module::pause_requester requester) {
    requests_.request_pause(requester);
}

bool global_optimization_module::request_pause_and_wait(
    const module::pause_requester requester, const std::chrono::microseconds poll_interval) {
    return requests_.request_pause_and_wait(requester, poll_interval);
}

bool global_optimization_module::pause_is_requested() const {
    return requests_.pause_is_requested();
}

bool global_optimization_module::is_paused() const { return requests_.is_paused(); }

// Withdraws the pause of the given requester, so it has to be the one that asked for it.
void global_optimization_module::resume(const module::pause_requester requester) {
    requests_.resume(requester);
}

void global_optimization_module::request_reset() {
    // Hands over the same reset() that run() passes to reset_if_requested(). A pending reset also
    // ends the wait for mapping in correct_loop().
    requests_.request_reset([this] { reset(); });
}

bool global_optimization_module::reset_is_requested() const {
    return requests_.reset_is_requested();
}

// Keyframes still queued are left unexamined, because run() tests for termination before it takes
// the next one. It also ends the wait for mapping in correct_loop().
void global_optimization_module::request_terminate() { requests_.request_terminate(); }

bool global_optimization_module::terminate_is_requested() const {
    return requests_.terminate_is_requested();
}

bool global_optimization_module::is_terminated() const { return requests_.is_terminated(); }

}  // namespace kestrel
