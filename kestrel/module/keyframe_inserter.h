#ifndef KESTREL_MODULE_KEYFRAME_INSERTER_H
#define KESTREL_MODULE_KEYFRAME_INSERTER_H

#include "kestrel/camera/base.h"
#include "kestrel/module/mapping_control.h"

namespace kestrel {

namespace data {
class frame;
class keyframe;
class bow_database;
class map_database;
}  // namespace data

namespace module {

// Decides after each tracked frame whether it becomes a keyframe, and makes it one: a frame
// qualifies when it tracks at least 15 landmarks but fewer than 90 % of the reliable landmarks
// of its reference keyframe, and enough frames have passed, mapping is idle or the tracked
// landmarks have fallen below a quarter. Stereo and RGBD keyframes also get landmarks from the
// measured depths of their nearest keypoints without one.
class keyframe_inserter {
public:
    keyframe_inserter(camera::setup_type setup_type, float true_depth_thr,
                      data::map_database* map_db, data::bow_database* bow_db,
                      unsigned int min_num_frms, unsigned int max_num_frms);

    virtual ~keyframe_inserter() = default;

    void set_mapping_module(mapping_control* mapper);

    bool new_keyframe_is_needed(const data::frame& curr_frm, unsigned int num_tracked_lms,
                                const data::keyframe& ref_keyfrm) const;

    // The new keyframe, queued to mapping; null, with nothing created, when mapping is paused.
    data::keyframe* insert_new_keyframe(data::frame& curr_frm);

    // Forgets the last keyframe's frame id.
    void reset();

private:
    // Landmarks from the measured depths of the keyframe's keypoints (Stereo and RGBD).
    void create_stereo_landmarks(data::frame& curr_frm, data::keyframe* keyfrm) const;

    const camera::setup_type setup_type_;
    const float true_depth_thr_;
    data::map_database* const map_db_;
    data::bow_database* const bow_db_;
    mapping_control* mapper_ = nullptr;
    const unsigned int min_num_frms_;
    const unsigned int max_num_frms_;
    unsigned int frm_id_of_last_keyfrm_ = 0;
};

}  // namespace module
}  // namespace kestrel

#endif  // KESTREL_MODULE_KEYFRAME_INSERTER_H
