#include "kestrel/module/local_map_cleaner.h"

#include <spdlog/spdlog.h>

#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/module/two_view_triangulator.h"

namespace kestrel {
namespace module {

namespace {

// A fresh landmark found in fewer than this share of the frames that should see it is erased.
constexpr float found_ratio_thr = 0.3f;
// A keyframe is redundant when at least this share of its valid observations is redundant.
constexpr float redundant_obs_ratio_thr = 0.9f;
// An observation is redundant when this many other keyframes see its landmark.
constexpr unsigned int num_redundant_observers_thr = 3;

// Monocular: the mapping module triangulates a keyframe against a neighbour only from a share
// of the neighbour's median depth on. A neighbour stays until the newest keyframe is half as far
// again from it: culled as soon as it reached that baseline, it would leave the keyframes that
// follow only partners at a parallax hardly above the bound, where the errors of tracked poses put
// the points off their depth.
constexpr double kept_up_to_baselines = 1.5;

bool is_still_a_triangulation_partner(const data::keyframe& keyfrm,
                                      const data::keyframe& cur_keyfrm) {
    const auto median_depth = keyfrm.compute_median_depth(true);
    return median_depth && (keyfrm.get_cam_center() - cur_keyfrm.get_cam_center()).norm() <
                               kept_up_to_baselines *
                                   two_view_triangulator::min_monocular_baseline_to_depth *
                                   static_cast<double>(*median_depth);
}

}  // namespace

local_map_cleaner::local_map_cleaner(const bool is_monocular) : is_monocular_(is_monocular) {}

void local_map_cleaner::forget_erased_landmarks() {
    fresh_landmarks_.remove_if([](const data::landmark* lm) { return lm->will_be_erased(); });
}

unsigned int local_map_cleaner::remove_redundant_landmarks(const unsigned int cur_keyfrm_id) {
    const unsigned int num_obs_thr = is_monocular_ ? 2 : 3;

    unsigned int num_removed = 0;
    auto iter = fresh_landmarks_.begin();
    while (iter != fresh_landmarks_.end()) {
        data::landmark* lm = *iter;
        const unsigned int first_keyfrm_id = lm->first_keyframe_id;

        if (lm->will_be_erased()) {
            iter = fresh_landmarks_.erase(iter);
        } else if (lm->get_found_ratio() < found_ratio_thr ||
                   (first_keyfrm_id + 2 <= cur_keyfrm_id &&
                    lm->get_num_observations() <= num_obs_thr)) {
            lm->prepare_for_erasing();
            ++num_removed;
            iter = fresh_landmarks_.erase(iter);
        } else if (first_keyfrm_id + 3 <= cur_keyfrm_id) {
            // Confirmed: it stays in the map and leaves the watch.
            iter = fresh_landmarks_.erase(iter);
        } else {
            ++iter;
        }
    }
    return num_removed;
}

unsigned int local_map_cleaner::remove_redundant_keyframes(data::keyframe* cur_keyfrm) const {
    unsigned int num_removed = 0;
    for (data::keyframe* covisibility : cur_keyfrm->graph_node->get_covisibilities()) {
        if (covisibility->id == origin_keyfrm_id_) {
            continue;
        }
        // The current keyframe and the two before it are kept.
        if (covisibility->id <= cur_keyfrm->id && cur_keyfrm->id <= covisibility->id + 2) {
            continue;
        }
        if (is_monocular_ && is_still_a_triangulation_partner(*covisibility, *cur_keyfrm)) {
            continue;
        }

        unsigned int num_valid_obs = 0;
        unsigned int num_redundant_obs = 0;
        count_redundant_observations(covisibility, num_valid_obs, num_redundant_obs);

        // 0 / 0 is not a number and fails the test.
        if (redundant_obs_ratio_thr <=
            static_cast<float>(num_redundant_obs) / static_cast<float>(num_valid_obs)) {
            covisibility->prepare_for_erasing();
            if (covisibility->will_be_erased()) {
                ++num_removed;
                spdlog::debug("keyframe {} culled: {} of {} observations redundant",
                              covisibility->id, num_redundant_obs, num_valid_obs);
            }
        }
    }
    return num_removed;
}

void local_map_cleaner::count_redundant_observations(data::keyframe* keyfrm,
                                                     unsigned int& num_valid_obs,
                                                     unsigned int& num_redundant_obs) const {
    num_valid_obs = 0;
    num_redundant_obs = 0;

    const auto lms = keyfrm->get_landmarks();
    for (unsigned int idx = 0; idx < lms.size(); ++idx) {
        data::landmark* lm = lms.at(idx);
        if (!lm || lm->will_be_erased()) {
            continue;
        }

        // With depths, only the observations with a reliable depth count.
        if (!is_monocular_) {
            const float depth = keyfrm->depths.at(idx);
            if (depth < 0.0f || keyfrm->depth_thr < depth) {
                continue;
            }
        }

        ++num_valid_obs;

        if (lm->get_num_observations() <= num_redundant_observers_thr) {
            continue;
        }

        const int scale_level = keyfrm->undist_keypoints.at(idx).octave;
        unsigned int num_observers = 0;
        for (const auto& keyfrm_and_idx : lm->get_observations()) {
            const data::keyframe* observer = keyfrm_and_idx.first;
            if (observer->id == keyfrm->id) {
                continue;
            }
            // Seen at the same level, a finer one, or at most one level coarser.
            const int observer_scale_level =
                observer->undist_keypoints.at(keyfrm_and_idx.second).octave;
            if (observer_scale_level <= scale_level + 1) {
                ++num_observers;
                if (num_observers >= num_redundant_observers_thr) {
                    ++num_redundant_obs;
                    break;
                }
            }
        }
    }
}

}  // namespace module
}  // namespace kestrel
