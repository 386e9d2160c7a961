#ifndef KESTREL_DATA_LANDMARK_H
#define KESTREL_DATA_LANDMARK_H

#include <atomic>
#include <map>
#include <mutex>

#include <Eigen/Core>
#include <nlohmann/json_fwd.hpp>
#include <opencv2/core/mat.hpp>

namespace kestrel {
namespace data {

class frame;
class keyframe;
class map_database;

// A 3-D map point: its world position, the keyframes observing it (keyframe -> keypoint index),
// the representative descriptor (the observation with the least median Hamming distance to the
// others), the mean viewing direction and the distance range [d_max / s^(L-1), d_max] in which
// it is seen at a matching pyramid level. Owned by the map database; others hold plain pointers.
// Lock order: `observation_mutex` before `position_mutex`; no landmark lock is held while a
// keyframe, another landmark or the map database is called.
class landmark {
public:
    // A new landmark (id from `next_id`); the creator then adds observations and calls
    // `compute_descriptor` and `update_normal_and_depth`.
    landmark(const Eigen::Vector3d& pos_w, keyframe* ref_keyfrm, map_database* map_db);
    // A landmark restored from stored fields; keeps its id.
    landmark(unsigned int id, unsigned int first_keyfrm_id, const Eigen::Vector3d& pos_w,
             keyframe* ref_keyfrm, unsigned int num_visible, unsigned int num_found,
             map_database* map_db);
    ~landmark() = default;

    landmark(const landmark&) = delete;
    landmark& operator=(const landmark&) = delete;

    // Geometry (under `position_mutex`).
    void set_pos_in_world(const Eigen::Vector3d& pos_w);
    Eigen::Vector3d get_pos_in_world() const;
    Eigen::Vector3d get_obs_mean_normal() const;
    // The stored range widened: 0.7 x minimum and 1.3 x maximum.
    float get_min_valid_distance() const;
    float get_max_valid_distance() const;
    // ceil(ln(d_max / distance) / ln s), clamped to the levels of the frame or keyframe.
    unsigned int predict_scale_level(float cam_to_lm_dist, const frame& frm) const;
    unsigned int predict_scale_level(float cam_to_lm_dist, const keyframe& keyfrm) const;

    // Observations (under `observation_mutex`). A keypoint index outside the keyframe raises
    // std::out_of_range.
    void add_observation(keyframe* keyfrm, unsigned int idx);
    // Removes the keyframe; erases the landmark when at most two observations remain.
    void erase_observation(keyframe* keyfrm);
    std::map<keyframe*, unsigned int> get_observations() const;
    // Calls `visit(keyfrm, idx)` for each observation in keyframe order, under
    // `observation_mutex`, without copying the map; `visit` must not call a keyframe, a landmark
    // or the map database (see the lock order).
    template <typename Visitor>
    void for_each_observation(Visitor&& visit) const {
        std::lock_guard<std::mutex> lock(observation_mutex);
        for (const auto& keyfrm_and_idx : observations) {
            visit(keyfrm_and_idx.first, keyfrm_and_idx.second);
        }
    }
    unsigned int get_num_observations() const;
    bool has_observation() const;
    bool is_observed_in_keyframe(keyframe* keyfrm) const;
    // The keypoint index in the keyframe, -1 when the keyframe does not observe it.
    int get_index_in_keyframe(keyframe* keyfrm) const;
    keyframe* get_ref_keyframe() const;

    // Deep copy of the representative descriptor (empty until computed).
    cv::Mat get_descriptor() const;
    void compute_descriptor();
    // Recomputes the mean viewing direction and the valid distance range; raises
    // std::out_of_range when the reference keyframe does not observe the landmark.
    void update_normal_and_depth();

    void increase_num_visible(unsigned int num_visible = 1);
    void increase_num_found(unsigned int num_found = 1);
    float get_found_ratio() const;
    unsigned int get_num_visible() const;
    unsigned int get_num_found() const;

    // Flags the landmark, unlinks it from its observers and from the map database; not freed.
    void prepare_for_erasing();
    bool will_be_erased() const;
    // Moves every observation to `lm` (a keyframe observing both keeps only `lm`), adds the
    // counters to it and flags this landmark as replaced by it.
    void replace(landmark* lm);
    landmark* get_replaced() const;

    // The map file's landmark object: "1st_keyfrm", "n_fnd", "n_vis", "pos_w", "ref_keyfrm".
    nlohmann::json to_json() const;

    static std::atomic<unsigned int> next_id;

    const unsigned int id;
    const unsigned int first_keyframe_id;

    // Scratch of the tracking module for the frame being tracked (no lock; written by tracking).
    // A landmark that no tracking step has projected yet is not observable.
    Eigen::Vector2d reproj_in_tracking = Eigen::Vector2d::Zero();
    float x_right_in_tracking = 0.0f;
    bool is_observable_in_tracking = false;
    unsigned int scale_level_in_tracking = 0;
    unsigned int local_map_frame_id = 0;
    unsigned int local_search_frame_id = 0;

    // Written by the loop correction and the loop bundle adjustment (no lock).
    unsigned int loop_fusion_keyframe_id = 0;
    unsigned int loop_fusion_ref_keyframe_id = 0;
    Eigen::Vector3d pos_w_after_loop_BA;
    unsigned int loop_BA_keyframe_id = 0;

private:
    // The observation count a keyframe's keypoint adds: 2 with a right-image x, else 1.
    static unsigned int observation_weight(const keyframe* keyfrm, unsigned int idx);

    // Guarded by `position_mutex`.
    Eigen::Vector3d pos_w;
    Eigen::Vector3d mean_normal = Eigen::Vector3d::Zero();
    float min_valid_distance = 0.0f;
    float max_valid_distance = 0.0f;

    // Guarded by `observation_mutex`.
    std::map<keyframe*, unsigned int> observations;
    unsigned int num_observations = 0;
    cv::Mat descriptor;
    keyframe* ref_keyframe;
    unsigned int num_visible = 1;
    unsigned int num_found = 1;

    // Written under both mutexes (observation first).
    bool will_be_erased_flag = false;
    landmark* replaced_by = nullptr;

    map_database* const map_db;

    mutable std::mutex position_mutex;
    mutable std::mutex observation_mutex;
};

}  // namespace data
}  // namespace kestrel

#endif  // KESTREL_DATA_LANDMARK_H
