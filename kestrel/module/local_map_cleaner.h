#ifndef KESTREL_MODULE_LOCAL_MAP_CLEANER_H
#define KESTREL_MODULE_LOCAL_MAP_CLEANER_H

#include <list>

namespace kestrel {
namespace data {
class keyframe;
class landmark;
}  // namespace data

namespace module {

// Culls what local mapping added but the map does not confirm: fresh landmarks that tracking
// finds in under 30 % of the frames that should see them or that too few keyframes observe within
// two keyframes of their creation, and covisible keyframes at least 90 % of whose landmarks are
// also seen by three other keyframes at the same or a finer pyramid level (one level of slack).
// Runs only on the mapping thread.
class local_map_cleaner {
public:
    explicit local_map_cleaner(bool is_monocular);

    // The map's origin keyframe, never culled here.
    void set_origin_keyframe_id(unsigned int id) { origin_keyfrm_id_ = id; }

    // Puts a landmark created for the current keyframe under watch.
    void add_fresh_landmark(data::landmark* lm) { fresh_landmarks_.push_back(lm); }
    // Drops the watched landmarks that are erased (the mapping thread's quiescent point).
    void forget_erased_landmarks();

    // Stops watching every landmark (they stay in the map).
    void reset() { fresh_landmarks_.clear(); }

    // Erases the watched landmarks that failed; returns how many were erased.
    unsigned int remove_redundant_landmarks(unsigned int cur_keyfrm_id);

    // Erases the redundant keyframes covisible with the current one; returns how many were
    // erased (a keyframe that refuses erasure, pinned or the origin, is not counted).
    unsigned int remove_redundant_keyframes(data::keyframe* cur_keyfrm) const;

    // The valid observations of the keyframe and, among them, the redundant ones.
    void count_redundant_observations(data::keyframe* keyfrm, unsigned int& num_valid_obs,
                                      unsigned int& num_redundant_obs) const;

    // The watched landmarks, oldest first.
    const std::list<data::landmark*>& get_fresh_landmarks() const { return fresh_landmarks_; }

private:
    unsigned int origin_keyfrm_id_ = 0;
    const bool is_monocular_;
    std::list<data::landmark*> fresh_landmarks_;
};

}  // namespace module
}  // namespace kestrel

#endif  // KESTREL_MODULE_LOCAL_MAP_CLEANER_H
