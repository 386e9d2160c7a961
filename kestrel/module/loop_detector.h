#ifndef KESTREL_MODULE_LOOP_DETECTOR_H
#define KESTREL_MODULE_LOOP_DETECTOR_H

#include <atomic>
#include <random>
#include <set>
#include <vector>

#include <Eigen/Core>

#include "kestrel/optimize/transform_optimizer.h"
#include "kestrel/util/sim3.h"

namespace kestrel {

namespace data {
class bow_database;
class bow_vocabulary;
class keyframe;
class landmark;
}  // namespace data

namespace module {

// Decides whether a keyframe closes a loop: bag-of-words candidates that are found again in four
// consecutive examined keyframes (covisibility sets that keep overlapping) are verified
// geometrically: bag-of-words matching, a Sim3 RANSAC, projection matching through the
// similarity, its nonlinear refinement and a projection of the candidate's neighbourhood.
class loop_detector {
public:
    loop_detector(data::bow_database* bow_db, data::bow_vocabulary* bow_vocab, bool fix_scale);

    void enable();
    void disable();
    bool is_enabled() const;

    void set_current_keyframe(data::keyframe* keyfrm);

    // Place recognition with the continuity test; also adds the keyframe to the bag-of-words
    // database. True when candidates are left to validate.
    bool detect_loop_candidates();

    // Geometric verification; true when a candidate was selected with enough matches.
    bool validate_candidates();

    data::keyframe* get_selected_candidate_keyframe() const { return selected_candidate_keyfrm_; }
    util::sim3 get_Sim3_world_to_current() const { return g2o_Sim3_world_to_curr_; }
    std::vector<data::landmark*> get_current_matched_landmarks() const {
        return curr_match_lms_observed_in_cand_;
    }
    std::vector<data::landmark*> get_candidate_neighborhood_landmarks() const {
        return cand_neighbor_lms_;
    }

    void set_loop_correct_keyframe_id(unsigned int loop_correct_keyfrm_id);
    // Drops every kept pointer to an erased keyframe or landmark (the global optimisation
    // thread's quiescent point); erased keyframes leave the continuity records as well, which
    // they could never match again.
    void forget_erased_map_objects();
    // Forgets every kept keyframe and landmark (the map is about to be cleared).
    void forget_map_objects();

    // A covisibility set and how many consecutive examined keyframes found it.
    struct keyframe_set {
        std::set<data::keyframe*> keyfrms;
        data::keyframe* lead_keyfrm;
        unsigned int continuity;
    };

    // The continuity bookkeeping over the previous records and this keyframe's candidates.
    static std::vector<keyframe_set> find_continuously_detected_keyframe_sets(
        const std::vector<keyframe_set>& prev_cont_detected_keyfrm_sets,
        const std::vector<data::keyframe*>& keyfrms_to_search);

protected:
    // Sets the candidates that the next validation verifies, as the candidate detection leaves
    // them.
    void set_candidates_to_validate(const std::vector<data::keyframe*>& candidates) {
        loop_candidates_to_validate_ = candidates;
    }
    // Draws the Sim3 RANSAC samples from `engine` from now on, in place of a freshly seeded
    // engine per candidate, so that a validation can be repeated.
    void draw_ransac_samples_from(std::mt19937& engine) { ransac_engine_ = &engine; }

private:
    // The first candidate that passes the Sim3 checks, with the similarity world to current and
    // the matches of the current keyframe's keypoints.
    bool select_loop_candidate_via_Sim3(const std::vector<data::keyframe*>& loop_candidates,
                                        data::keyframe*& selected_candidate,
                                        util::sim3& g2o_Sim3_world_to_curr,
                                        std::vector<data::landmark*>& curr_match_lms) const;
    // Logs (debug) the minimum score and each candidate's score and continuity.
    void log_candidates(float min_score, const std::vector<keyframe_set>& keyfrm_sets) const;
    void collect_candidate_neighborhood_landmarks();
    void unpin_candidates(const data::keyframe* except) const;

    data::bow_database* const bow_db_;
    data::bow_vocabulary* const bow_vocab_;
    const optimize::transform_optimizer transform_optimizer_;
    std::atomic<bool> loop_detector_is_enabled_{true};
    const bool fix_scale_;

    data::keyframe* cur_keyfrm_ = nullptr;
    data::keyframe* selected_candidate_keyfrm_ = nullptr;
    std::vector<keyframe_set> cont_detected_keyfrm_sets_;
    std::vector<data::keyframe*> loop_candidates_to_validate_;
    std::vector<data::landmark*> curr_match_lms_observed_in_cand_;
    std::vector<data::landmark*> cand_neighbor_lms_;
    Eigen::Matrix4d Sim3_world_to_curr_ = Eigen::Matrix4d::Identity();
    util::sim3 g2o_Sim3_world_to_curr_;
    unsigned int prev_loop_correct_keyfrm_id_ = 0;
    std::mt19937* ransac_engine_ = nullptr;
};

}  // namespace module
}  // namespace kestrel

#endif  // KESTREL_MODULE_LOOP_DETECTOR_H
