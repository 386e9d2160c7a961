#include "kestrel/module/keyframe_inserter.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "kestrel/data/frame.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/data/map_database.h"

namespace kestrel {
namespace module {

keyframe_inserter::keyframe_inserter(const camera::setup_type setup_type,
                                     const float true_depth_thr, data::map_database* map_db,
                                     data::bow_database* bow_db, const unsigned int min_num_frms,
                                     const unsigned int max_num_frms)
    : setup_type_(setup_type),
      true_depth_thr_(true_depth_thr),
      map_db_(map_db),
      bow_db_(bow_db),
      min_num_frms_(min_num_frms),
      max_num_frms_(max_num_frms) {}

void keyframe_inserter::set_mapping_module(mapping_control* mapper) { mapper_ = mapper; }

void keyframe_inserter::reset() { frm_id_of_last_keyfrm_ = 0; }

bool keyframe_inserter::new_keyframe_is_needed(const data::frame& curr_frm,
                                               const unsigned int num_tracked_lms,
                                               const data::keyframe& ref_keyfrm) const {
    // A mapper about to pause would not take the keyframe.
    if (mapper_->is_paused() || mapper_->pause_is_requested()) {
        return false;
    }

    // The reference keyframe's landmarks seen often enough to be trusted.
    const unsigned int min_obs_thr = 3 <= map_db_->get_num_keyframes() ? 3 : 2;
    const auto num_reliable_lms = ref_keyfrm.get_num_tracked_landmarks(min_obs_thr);

    const bool mapper_is_idle = mapper_->get_keyframe_acceptability();

    // Unsigned sums: the frame ids are far below the overflow.
    const bool max_interval_elapsed = frm_id_of_last_keyfrm_ + max_num_frms_ <= curr_frm.id;
    const bool min_interval_elapsed = frm_id_of_last_keyfrm_ + min_num_frms_ <= curr_frm.id;
    const bool min_interval_elapsed_and_idle = min_interval_elapsed && mapper_is_idle;
    const bool view_changed =
        static_cast<double>(num_reliable_lms) * 0.25 > static_cast<double>(num_tracked_lms);

    spdlog::debug("keyframe decision: {} tracked, {} reliable of reference keyframe {}, mapping {}",
                  num_tracked_lms, num_reliable_lms, ref_keyfrm.id,
                  mapper_is_idle ? "idle" : "busy");
    if (num_tracked_lms < 15) {
        return false;
    }
    // The frame must see noticeably less than its reference keyframe to add anything.
    if (!(static_cast<float>(num_reliable_lms) * 0.9f > static_cast<float>(num_tracked_lms))) {
        return false;
    }
    if (!max_interval_elapsed && !min_interval_elapsed_and_idle && !view_changed) {
        // An idle mapper would have taken this frame.
        if (!mapper_is_idle && min_interval_elapsed) {
            spdlog::debug("keyframe refused: mapping busy");
        }
        return false;
    }

    if (mapper_is_idle) {
        return true;
    }
    // A busy mapper takes monocular keyframes only when idle; stereo and RGBD ones interrupt its
    // local bundle adjustment while the queue is short.
    if (setup_type_ == camera::setup_type::Monocular || 2 < mapper_->get_num_queued_keyframes()) {
        spdlog::debug("keyframe refused: mapping busy");
        return false;
    }
    mapper_->abort_local_BA();
    return true;
}

data::keyframe* keyframe_inserter::insert_new_keyframe(data::frame& curr_frm) {
    // Keeps the mapper from pausing until the keyframe is queued.
    if (!mapper_->set_force_to_run(true)) {
        return nullptr;
    }

    curr_frm.update_pose_params();
    auto* keyfrm = new data::keyframe(curr_frm, map_db_, bow_db_);
    frm_id_of_last_keyfrm_ = curr_frm.id;
    spdlog::debug("frame {}: new keyframe {}", curr_frm.id, keyfrm->id);

    if (setup_type_ != camera::setup_type::Monocular) {
        create_stereo_landmarks(curr_frm, keyfrm);
    }

    mapper_->queue_keyframe(keyfrm);
    mapper_->set_force_to_run(false);
    return keyfrm;
}

void keyframe_inserter::create_stereo_landmarks(data::frame& curr_frm,
                                                data::keyframe* keyfrm) const {
    std::vector<std::pair<float, unsigned int>> depth_idx_pairs;
    depth_idx_pairs.reserve(curr_frm.n_keypts);
    for (unsigned int idx = 0; idx < curr_frm.n_keypts; ++idx) {
        const float depth = curr_frm.depths.at(idx);
        if (0 < depth) {
            depth_idx_pairs.emplace_back(depth, idx);
        }
    }
    std::sort(depth_idx_pairs.begin(), depth_idx_pairs.end());

    // The 101 nearest keypoints always, farther ones only up to the true depth threshold.
    for (std::size_t count = 0; count < depth_idx_pairs.size(); ++count) {
        const auto [depth, idx] = depth_idx_pairs.at(count);
        if (100 < count && true_depth_thr_ < depth) {
            break;
        }
        if (curr_frm.landmarks.at(idx)) {
            continue;
        }
        const Eigen::Vector3d pos_w = curr_frm.triangulate_stereo(idx);
        auto* lm = new data::landmark(pos_w, keyfrm, map_db_);
        lm->add_observation(keyfrm, idx);
        keyfrm->add_landmark(lm, idx);
        curr_frm.landmarks.at(idx) = lm;
        lm->compute_descriptor();
        lm->update_normal_and_depth();
        map_db_->add_landmark(lm);
    }
}

}  // namespace module
}  // namespace kestrel
