/*
 * Decides in two stages whether the current keyframe sees a place the map already holds. Detection
 * queries the bag-of-words database and keeps candidates whose covisibility sets overlap over
 * successive keyframes; validation then estimates a similarity to each candidate in turn and stops
 * at the first that passes every geometric check. The stages communicate through member fields, so
 * set_current_keyframe comes first, then detect_loop_candidates, then validate_candidates once
 * detection has returned true. Candidates are pinned against erasure during validation, and a
 * selected one is still pinned when validation succeeds. The two forget methods drop kept raw
 * pointers before the objects behind them go away.
 */
#include "kestrel/module/loop_detector.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <unordered_set>

#include <spdlog/spdlog.h>

#include "kestrel/data/bow_database.h"
#include "kestrel/data/bow_vocabulary.h"
#include "kestrel/data/graph_node.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/match/bow_tree.h"
#include "kestrel/match/projection.h"
#include "kestrel/solve/landmark_position_fit.h"
#include "kestrel/solve/sim3_solver.h"
#include "kestrel/util/converter.h"

namespace kestrel {
namespace module {
namespace {

// Keyframes after a loop correction that are only added to the database.
constexpr unsigned int keyframes_between_loops = 10;
// Consecutive detections a candidate set needs (counted from 0).
constexpr unsigned int min_continuity = 3;
// The limits are inclusive: a candidate with 20 matches goes on to the solver, one with 19 is
// passed over.
constexpr unsigned int min_num_bow_matches = 20;
// Applied twice: handed to the RANSAC solver, and compared with the inlier count after the
// nonlinear refinement.
constexpr unsigned int min_num_sim3_inliers = 20;
constexpr unsigned int num_sim3_ransac_iter = 200;
// Compared with the matches left after the landmarks of the candidate's whole neighbourhood were
// projected, whereas the two limits of 20 concern the candidate keyframe alone.
constexpr unsigned int min_num_final_matches = 40;
// The most that the optimised similarity's rotation may differ from the fit of its inliers'
// landmark positions. Right loops measured 1-3 degrees; where the overlap is a shallow patch of
// wall, the reprojections alone were fitted as well by a rotation of 20-50 degrees in place of
// the sideways move between the keyframes, and that correction bent the whole map.
constexpr double max_rotation_from_position_fit_deg = 10.0;

// The angle between two rotations, in degrees.
double angle_between_deg(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b) {
    // Eigen returns radians from 0 to pi, so the result lies between 0 and 180. A quaternion and
    // its negation describe the same rotation and give 0 here.
    return a.angularDistance(b) * 180.0 / M_PI;
}

// Match vectors keep a null slot where there is no match, so their size says nothing about the
// number of matches.
unsigned int count_non_null(const std::vector<data::landmark*>& lms) {
    return static_cast<unsigned int>(
        std::count_if(lms.begin(), lms.end(), [](const data::landmark* lm) { return lm; }));
}

}  // namespace

// The optimizer takes the parameter, not the member: fix_scale_ is declared after
// transform_optimizer_ and is not yet initialised at that point. The same flag also goes to the
// RANSAC solver and the position fit, so all three agree on whether the scale may vary.
loop_detector::loop_detector(data::bow_database* bow_db, data::bow_vocabulary* bow_vocab,
                             const bool fix_scale)
    : bow_db_(bow_db),
      bow_vocab_(bow_vocab),
      transform_optimizer_(fix_scale, 10),
      fix_scale_(fix_scale) {}

// The flag is atomic, unlike the detector's other state, so it can be switched from another
// thread. It is read at the start of detection; a validation already under way carries on.
void loop_detector::enable() { loop_detector_is_enabled_.exchange(true); }

void loop_detector::disable() { loop_detector_is_enabled_.exchange(false); }

bool loop_detector::is_enabled() const { return loop_detector_is_enabled_.load(); }

void loop_detector::set_current_keyframe(data::keyframe* keyfrm) { cur_keyfrm_ = keyfrm; }

void loop_detector::set_loop_correct_keyframe_id(const unsigned int loop_correct_keyfrm_id) {
    prev_loop_correct_keyfrm_id_ = loop_correct_keyfrm_id;
}

// Asks each kept object whether it is erased, which dereferences the pointer, so this must run
// while erased objects still exist in memory.
void loop_detector::forget_erased_map_objects() {
    const auto is_erased_keyfrm = [](const data::keyframe* keyfrm) {
        return keyfrm && keyfrm->will_be_erased();
    };
    for (auto* keyfrm : {&cur_keyfrm_, &selected_candidate_keyfrm_}) {
        if (is_erased_keyfrm(*keyfrm)) {
            *keyfrm = nullptr;
        }
    }
    // A record whose set becomes empty may stay: with no member left to overlap a candidate, it
    // cannot be continued and drops out at the next search.
    for (auto& keyfrm_set : cont_detected_keyfrm_sets_) {
        for (auto it = keyfrm_set.keyfrms.begin(); it != keyfrm_set.keyfrms.end();) {
            it = is_erased_keyfrm(*it) ? keyfrm_set.keyfrms.erase(it) : std::next(it);
        }
        // A null lead does no harm in a stored record, because the continuity search reads just
        // its set and its count. Logging and candidate selection use newly built records, whose
        // lead is the candidate itself.
        if (is_erased_keyfrm(keyfrm_set.lead_keyfrm)) {
            keyfrm_set.lead_keyfrm = nullptr;
        }
    }
    loop_candidates_to_validate_.erase(
        std::remove_if(loop_candidates_to_validate_.begin(), loop_candidates_to_validate_.end(),
                       is_erased_keyfrm),
        loop_candidates_to_validate_.end());
    // Slots are set to null, not removed: the position in the match vector identifies the keypoint
    // of the current keyframe, and removal would shift later matches to wrong keypoints.
    for (auto* lms : {&curr_match_lms_observed_in_cand_, &cand_neighbor_lms_}) {
        for (auto& lm : *lms) {
            if (lm && lm->will_be_erased()) {
                lm = nullptr;
            }
        }
    }
}

// Dereferences nothing, unlike forget_erased_map_objects. The enabled flag, the id of the last
// correction and the last similarity are kept.
void loop_detector::forget_map_objects() {
    cur_keyfrm_ = nullptr;
    selected_candidate_keyfrm_ = nullptr;
    cont_detected_keyfrm_sets_.clear();
    loop_candidates_to_validate_.clear();
    curr_match_lms_observed_in_cand_.clear();
    cand_neighbor_lms_.clear();
}

bool loop_detector::detect_loop_candidates() {
    // Needs a current keyframe to be set. After a correction at keyframe 120, ids 120 to 129 are
    // merely added to the database and 130 is the first to be examined. With the initial value 0,
    // the same holds for ids 0 to 9.
    if (!loop_detector_is_enabled_.load() ||
        cur_keyfrm_->id < prev_loop_correct_keyfrm_id_ + keyframes_between_loops) {
        bow_db_->add_keyframe(cur_keyfrm_);
        return false;
    }

    // The least similar covisible keyframe bounds the score a loop candidate must reach.
    float min_score = 1.0f;
    // Scores of 0.40, 0.15 and 0.30 give a minimum of 0.15. Without a live covisible keyframe the
    // bound stays at 1.0.
    for (const data::keyframe* covisibility : cur_keyfrm_->graph_node->get_covisibilities()) {
        if (covisibility->will_be_erased()) {
            continue;
        }
        const auto score = static_cast<float>(
            bow_vocab_->score(cur_keyfrm_->bow_vector, covisibility->bow_vector));
        min_score = std::min(min_score, score);
    }

    // The query comes before add_keyframe on every path, so the current keyframe is not yet in the
    // database when its own candidates are sought.
    const auto candidates = bow_db_->find_loop_candidates(cur_keyfrm_, min_score);
    if (candidates.empty()) {
        log_candidates(min_score, {});
        // One examined keyframe without candidates breaks the chain, and counting starts again
        // from 0.
        cont_detected_keyfrm_sets_.clear();
        bow_db_->add_keyframe(cur_keyfrm_);
        return false;
    }

    auto curr_cont_detected_keyfrm_sets =
        find_continuously_detected_keyframe_sets(cont_detected_keyfrm_sets_, candidates);
    // Must precede the move below, which leaves the local vector without its records.
    log_candidates(min_score, curr_cont_detected_keyfrm_sets);
    loop_candidates_to_validate_.clear();
    for (const auto& keyfrm_set : curr_cont_detected_keyfrm_sets) {
        // Counts run 0, 1, 2, 3, so a place first found at one examined keyframe qualifies at the
        // third one after it. The list keeps the order of the database's candidates, which is the
        // order validation tries them in.
        if (keyfrm_set.continuity >= min_continuity) {
            loop_candidates_to_validate_.push_back(keyfrm_set.lead_keyfrm);
        }
    }
    cont_detected_keyfrm_sets_ = std::move(curr_cont_detected_keyfrm_sets);
    bow_db_->add_keyframe(cur_keyfrm_);
    return !loop_candidates_to_validate_.empty();
}

void loop_detector::log_candidates(const float min_score,
                                   const std::vector<keyframe_set>& keyfrm_sets) const {
    // Checked first because the rest walks the graph and scores every candidate again just for the
    // message.
    if (!spdlog::should_log(spdlog::level::debug)) {
        return;
    }
    // The oldest keyframe covisible with the current one: an old one means that tracking has
    // already joined the two ends of a loop, whose keyframes then cannot be candidates.
    unsigned int oldest_covisible_id = cur_keyfrm_->id;
    for (const data::keyframe* keyfrm : cur_keyfrm_->graph_node->get_connected_keyframes()) {
        oldest_covisible_id = std::min(oldest_covisible_id, keyfrm->id);
    }
    std::string records;
    for (const auto& keyfrm_set : keyfrm_sets) {
        // A record reads like " 57:0.0312/2": lead keyframe 57, score 0.0312, continuity 2.
        records += fmt::format(
            " {}:{:.4f}/{}", keyfrm_set.lead_keyfrm->id,
            bow_vocab_->score(cur_keyfrm_->bow_vector, keyfrm_set.lead_keyfrm->bow_vector),
            keyfrm_set.continuity);
    }
    spdlog::debug(
        "loop detection: keyframe {} (oldest covisible {}): minimum score {:.4f}, "
        "candidate:score/continuity{}",
        cur_keyfrm_->id, oldest_covisible_id, min_score, records.empty() ? " none" : records);
}

// Extends each previous record that shares a keyframe with a candidate's connected set, and starts
// a new record at 0 for a candidate that extends none. Previous records that no candidate extends
// are absent from the result, so a count always means consecutive detections.
std::vector<loop_detector::keyframe_set> loop_detector::find_continuously_detected_keyframe_sets(
    const std::vector<keyframe_set>& prev_cont_detected_keyfrm_sets,
    const std::vector<data::keyframe*>& keyfrms_to_search) {
    std::vector<keyframe_set> curr_cont_detected_keyfrm_sets;
    // Records with equal sets share one flag.
    std::vector<std::set<data::keyframe*>> continued_sets;

    for (data::keyframe* const candidate : keyfrms_to_search) {
        const std::set<data::keyframe*> expanded = candidate->graph_node->get_connected_keyframes();
        bool continued_any = false;
        for (const auto& prev : prev_cont_detected_keyfrm_sets) {
            // A previous set is continued once, by the first candidate that overlaps it. If X and
            // Y both overlap a set with count 2, X gets 3, while Y starts at 0 unless it overlaps
            // another set not yet taken.
            if (std::find(continued_sets.begin(), continued_sets.end(), prev.keyfrms) !=
                continued_sets.end()) {
                continue;
            }
            const bool connected =
                std::any_of(prev.keyfrms.begin(), prev.keyfrms.end(),
                            [&](data::keyframe* keyfrm) { return expanded.count(keyfrm) > 0; });
            if (!connected) {
                continue;
            }
            // There is no break after this, so a candidate overlapping two different previous sets
            // yields two records with the same lead, each with its own count.
            curr_cont_detected_keyfrm_sets.push_back({expanded, candidate, prev.continuity + 1});
            continued_sets.push_back(prev.keyfrms);
            continued_any = true;
        }
        if (!continued_any) {
            curr_cont_detected_keyfrm_sets.push_back({expanded, candidate, 0});
        }
    }
    return curr_cont_detected_keyfrm_sets;
}

bool loop_detector::validate_candidates() {
    // A candidate that mapping erased since the last quiescent point is passed over; once
    // pinned, the others stay live until they are unpinned.
    for (data::keyframe* const candidate : loop_candidates_to_validate_) {
        // Pinning precedes the check for erasure; the other way round, mapping could erase a
        // candidate between the check and the pin.
        candidate->set_not_to_be_erased();
    }
    loop_candidates_to_validate_.erase(
        std::remove_if(loop_candidates_to_validate_.begin(), loop_candidates_to_validate_.end(),
                       [](const data::keyframe* candidate) { return candidate->will_be_erased(); }),
        loop_candidates_to_validate_.end());

    // Writes straight into the members. The getters therefore describe a loop only after this
    // method returns true: a failed run can leave an earlier candidate and similarity, or those of
    // a candidate rejected below for too few matches.
    const bool candidate_is_found =
        select_loop_candidate_via_Sim3(loop_candidates_to_validate_, selected_candidate_keyfrm_,
                                       g2o_Sim3_world_to_curr_, curr_match_lms_observed_in_cand_);
    Sim3_world_to_curr_ = util::sim3_to_matrix(g2o_Sim3_world_to_curr_);

    if (!candidate_is_found) {
        unpin_candidates(nullptr);
        return false;
    }
    spdlog::debug("detect loop candidate via Sim3 estimation: keyframe {} - keyframe {}",
                  selected_candidate_keyfrm_->id, cur_keyfrm_->id);

    collect_candidate_neighborhood_landmarks();

    const match::projection projection_matcher(0.75, true);
    // Works on the same match vector that the selection filled, so the count below covers whatever
    // it holds after both steps.
    projection_matcher.match_with_transformed_landmarks(cur_keyfrm_, Sim3_world_to_curr_,
                                                        cand_neighbor_lms_,
                                                        curr_match_lms_observed_in_cand_, 10.0);

    const unsigned int num_final_matches = count_non_null(curr_match_lms_observed_in_cand_);
    spdlog::debug("acquired {} matches after projection-match", num_final_matches);

    if (num_final_matches >= min_num_final_matches) {
        // Releases the rejected candidates but keeps the selected one pinned, since the loop
        // correction still has to use it.
        unpin_candidates(selected_candidate_keyfrm_);
        return true;
    }
    spdlog::debug("destruct loop candidate because enough matches not acquired (< {})",
                  min_num_final_matches);
    unpin_candidates(nullptr);
    return false;
}

void loop_detector::unpin_candidates(const data::keyframe* except) const {
    for (data::keyframe* const candidate : loop_candidates_to_validate_) {
        // A null exception releases all of them. The comparison is by id, so a candidate listed
        // twice is spared in both places.
        if (!except || candidate->id != except->id) {
            candidate->set_to_be_erased();
        }
    }
}

void loop_detector::collect_candidate_neighborhood_landmarks() {
    cand_neighbor_lms_.clear();
    std::unordered_set<data::landmark*> collected;
    // Copied by auto, so appending the candidate itself leaves the graph node's own list
    // unchanged.
    auto neighborhood = selected_candidate_keyfrm_->graph_node->get_covisibilities();
    neighborhood.push_back(selected_candidate_keyfrm_);
    for (const data::keyframe* keyfrm : neighborhood) {
        for (data::landmark* const lm : keyfrm->get_landmarks()) {
            // The insertion succeeds once per landmark, so a point seen by five of these keyframes
            // is projected once.
            if (lm && !lm->will_be_erased() && collected.insert(lm).second) {
                cand_neighbor_lms_.push_back(lm);
            }
        }
    }
}

// Runs the cheap tests first and moves to the next candidate at the first failure. The candidate
// and similarity outputs are written on success alone, but the match vector is reused for each
// attempt and after a failure holds leftovers of the last one.
bool loop_detector::select_loop_candidate_via_Sim3(
    const std::vector<data::keyframe*>& loop_candidates, data::keyframe*& selected_candidate,
    util::sim3& g2o_Sim3_world_to_curr, std::vector<data::landmark*>& curr_match_lms) const {
    const match::bow_tree bow_matcher(0.75, true);
    const match::projection projection_matcher(0.75, true);

    for (data::keyframe* const candidate : loop_candidates) {
        if (candidate->will_be_erased()) {
            continue;
        }
        curr_match_lms.clear();
        const unsigned int num_matches =
            bow_matcher.match_keyframe_pair(cur_keyfrm_, candidate, curr_match_lms);
        spdlog::debug("loop validation: keyframe {} - keyframe {}: {} bag-of-words matches",
                      candidate->id, cur_keyfrm_->id, num_matches);
        if (num_matches < min_num_bow_matches) {
            continue;
        }

        solve::sim3_solver solver(cur_keyfrm_, candidate, curr_match_lms, fix_scale_,
                                  min_num_sim3_inliers);
        // A supplied engine is held by pointer, so it must outlive its use here. Its state runs on
        // from one candidate to the next, so repeating a validation needs the same starting state
        // and the same candidate order.
        if (ransac_engine_) {
            solver.run_ransac(num_sim3_ransac_iter, *ransac_engine_);
        } else {
            solver.run_ransac(num_sim3_ransac_iter);
        }
        spdlog::debug("loop validation: keyframe {} - keyframe {}: {} Sim3 solver inliers",
                      candidate->id, cur_keyfrm_->id, solver.get_best_num_inliers());
        if (!solver.has_solution()) {
            continue;
        }
        spdlog::debug("found loop candidate via linear Sim3 estimation: keyframe {} - keyframe {}",
                      candidate->id, cur_keyfrm_->id);

        // Searches again with the estimated similarity as a guide, so that the refinement is not
        // limited to the bag-of-words matches.
        projection_matcher.match_keyframes_both_ways(
            cur_keyfrm_, candidate, curr_match_lms, solver.get_best_scale(),
            solver.get_best_rotation(), solver.get_best_translation(), 7.5);

        // Starts from the RANSAC estimate and is refined in place by the optimizer; the checks and
        // the composition below use the refined value.
        util::sim3 g2o_Sim3_cand_to_curr(solver.get_best_rotation(), solver.get_best_translation(),
                                         solver.get_best_scale());
        const unsigned int num_projected = count_non_null(curr_match_lms);
        const unsigned int num_inliers = transform_optimizer_.optimize(
            cur_keyfrm_, candidate, curr_match_lms, g2o_Sim3_cand_to_curr, 10.0);
        spdlog::debug(
            "loop validation: keyframe {} - keyframe {}: {} matches after projection through the "
            "similarity, {} transform optimizer inliers (scale {:.3f})",
            candidate->id, cur_keyfrm_->id, num_projected, num_inliers,
            g2o_Sim3_cand_to_curr.scale());
        if (num_inliers < min_num_sim3_inliers) {
            continue;
        }
        // The inliers' landmark positions must agree with the similarity fitted to their
        // reprojections; otherwise the loop waits for a keyframe that sees more of the old place.
        const double rotation_from_position_fit =
            angle_between_deg(g2o_Sim3_cand_to_curr.rotation(),
                              solve::fit_similarity_to_landmark_positions(
                                  cur_keyfrm_, candidate, curr_match_lms, fix_scale_)
                                  .rotation());
        // A difference of 3 degrees passes and one of 25 is rejected, however many inliers the
        // refinement counted.
        if (rotation_from_position_fit > max_rotation_from_position_fit_deg) {
            spdlog::debug(
                "loop validation: keyframe {} - keyframe {}: the similarity turns {:.1f} degrees "
                "from the fit of the landmark positions",
                candidate->id, cur_keyfrm_->id, rotation_from_position_fit);
            continue;
        }
        spdlog::debug(
            "found loop candidate via nonlinear Sim3 optimization: keyframe {} - keyframe {}",
            candidate->id, cur_keyfrm_->id);

        selected_candidate = candidate;
        const util::sim3 g2o_Sim3_world_to_cand(candidate->get_rotation(),
                                                candidate->get_translation(), 1.0);
        // The right factor applies first: world to candidate, then candidate to current. The
        // candidate's own pose has scale 1, so the result carries the estimated scale unchanged,
        // for example 1.2 * 1.0 = 1.2.
        g2o_Sim3_world_to_curr = g2o_Sim3_cand_to_curr * g2o_Sim3_world_to_cand;
        return true;
    }
    return false;
}

}  // namespace module
}  // namespace kestrel
