/*
 * Keeps one map point's geometry, observers and erased or replaced state consistent while several
 * threads use it. Adding or erasing an observation changes a weighted count, but the descriptor,
 * viewing direction and distance range follow only when the compute and update methods are called.
 * Those methods copy their input under the locks, call the keyframes with no lock held, then lock
 * again to store the result. Erasing and replacing first set the flag and empty the observation
 * map in one locked step, then unlink the point from its keyframes and the database.
 */
#include "kestrel/data/landmark.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "kestrel/data/frame.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/map_database.h"
#include "kestrel/feature/hamming_distance.h"

namespace kestrel {
namespace data {

std::atomic<unsigned int> landmark::next_id{0};

namespace {

// ceil(ln(max_valid_dist / dist) / ln s) clamped to [0, num_levels - 1]. The clamping is done in
// float, so that a zero or non-finite ratio never reaches the integer conversion.
unsigned int scale_level_of(const float max_valid_dist, const float cam_to_lm_dist,
                            const float log_scale_factor, const unsigned int num_scale_levels) {
    // With a maximum distance of 2.88, a distance of 2.2 and s = 1.2, the ratio is about 1.31 and
    // the quotient of the logarithms about 1.48, so the level is 2. A point beyond the maximum
    // distance has a ratio below 1 and gets level 0.
    const float ratio = max_valid_dist / cam_to_lm_dist;
    const float level = std::ceil(std::log(ratio) / log_scale_factor);
    // Written as a negated comparison so that NaN, which fails every ordered comparison, also ends
    // here together with the negative levels.
    if (!(0.0f <= level)) {
        return 0;
    }
    // With 8 levels, a computed level of 8 or 9 becomes 7. A zero distance with a positive maximum
    // gives infinity and ends here too.
    if (static_cast<float>(num_scale_levels) <= level) {
        return num_scale_levels - 1;
    }
    return static_cast<unsigned int>(level);
}

}  // namespace

// The reference keyframe is read for its id, so it must not be null. It is not entered as an
// observer here; that takes a call of add_observation.
landmark::landmark(const Eigen::Vector3d& pos_w, keyframe* ref_keyfrm, map_database* map_db)
    : id(next_id++),
      first_keyframe_id(ref_keyfrm->id),
      pos_w(pos_w),
      ref_keyframe(ref_keyfrm),
      map_db(map_db) {}

landmark::landmark(const unsigned int id, const unsigned int first_keyfrm_id,
                   const Eigen::Vector3d& pos_w, keyframe* ref_keyfrm,
                   const unsigned int num_visible, const unsigned int num_found,
                   map_database* map_db)
    : id(id),
      first_keyframe_id(first_keyfrm_id),
      pos_w(pos_w),
      ref_keyframe(ref_keyfrm),
      num_visible(num_visible),
      num_found(num_found),
      map_db(map_db) {}

// Only the position changes; the normal and the distance range describe the old position until
// update_normal_and_depth runs.
void landmark::set_pos_in_world(const Eigen::Vector3d& pos_w) {
    std::lock_guard<std::mutex> lock(position_mutex);
    this->pos_w = pos_w;
}

Eigen::Vector3d landmark::get_pos_in_world() const {
    std::lock_guard<std::mutex> lock(position_mutex);
    return pos_w;
}

Eigen::Vector3d landmark::get_obs_mean_normal() const {
    std::lock_guard<std::mutex> lock(position_mutex);
    return mean_normal;
}

float landmark::get_min_valid_distance() const {
    std::lock_guard<std::mutex> lock(position_mutex);
    // The margin is applied on reading, so the stored range stays exact: a stored 0.8 to 2.88 is
    // reported as 0.56 to about 3.74.
    return static_cast<float>(0.7 * min_valid_distance);
}

float landmark::get_max_valid_distance() const {
    std::lock_guard<std::mutex> lock(position_mutex);
    return static_cast<float>(1.3 * max_valid_distance);
}

// Uses the stored maximum and not the widened one of get_max_valid_distance: the formula inverts
// d_max = d s^octave, and the factor 1.3 would shift the level upwards.
unsigned int landmark::predict_scale_level(const float cam_to_lm_dist, const frame& frm) const {
    float max_valid_dist = 0.0f;
    {
        std::lock_guard<std::mutex> lock(position_mutex);
        max_valid_dist = max_valid_distance;
    }
    return scale_level_of(max_valid_dist, cam_to_lm_dist, frm.log_scale_factor, frm.n_scale_levels);
}

unsigned int landmark::predict_scale_level(const float cam_to_lm_dist,
                                           const keyframe& keyfrm) const {
    float max_valid_dist = 0.0f;
    {
        std::lock_guard<std::mutex> lock(position_mutex);
        max_valid_dist = max_valid_distance;
    }
    return scale_level_of(max_valid_dist, cam_to_lm_dist, keyfrm.log_scale_factor,
                          keyfrm.num_scale_levels);
}

unsigned int landmark::observation_weight(const keyframe* keyfrm, const unsigned int idx) {
    return 0.0f <= keyfrm->stereo_x_right.at(idx) ? 2 : 1;
}

void landmark::add_observation(keyframe* keyfrm, const unsigned int idx) {
    std::lock_guard<std::mutex> lock(observation_mutex);
    // A keyframe counts once: a second call, even with another keypoint index, keeps the first
    // index and leaves the count alone.
    if (observations.count(keyfrm)) {
        return;
    }
    // Computed before the map is touched, so that an out-of-range index throws while the map and
    // the count still agree.
    const auto weight = observation_weight(keyfrm, idx);
    observations.emplace(keyfrm, idx);
    num_observations += weight;
}

void landmark::erase_observation(keyframe* keyfrm) {
    bool to_be_erased = false;
    {
        std::lock_guard<std::mutex> lock(observation_mutex);
        const auto it = observations.find(keyfrm);
        if (it == observations.end()) {
            return;
        }
        // The weight is looked up with the stored index, so this must come before the erase, which
        // invalidates the iterator.
        num_observations -= observation_weight(keyfrm, it->second);
        observations.erase(it);

        // With no observer left the landmark is erased below; the removed keyframe stays its
        // reference (it remains allocated), so that the reference is never null.
        if (ref_keyframe == keyfrm && !observations.empty()) {
            // The map is ordered by pointer, so the new reference is the observer with the lowest
            // address, not the oldest or nearest one. The distance range is not recomputed here.
            ref_keyframe = observations.begin()->first;
        }
        // The threshold applies to the weighted count. Two stereo observers and one monocular one
        // count 5; losing one stereo observer leaves 3 and the landmark stays, losing the other
        // leaves 1 and it is erased.
        to_be_erased = num_observations <= 2;
    }
    // Called after the lock is released, because prepare_for_erasing takes the same non-recursive
    // mutex.
    if (to_be_erased) {
        prepare_for_erasing();
    }
}

std::map<keyframe*, unsigned int> landmark::get_observations() const {
    std::lock_guard<std::mutex> lock(observation_mutex);
    return observations;
}

unsigned int landmark::get_num_observations() const {
    std::lock_guard<std::mutex> lock(observation_mutex);
    return num_observations;
}

bool landmark::has_observation() const {
    std::lock_guard<std::mutex> lock(observation_mutex);
    return 0 < num_observations;
}

bool landmark::is_observed_in_keyframe(keyframe* keyfrm) const {
    std::lock_guard<std::mutex> lock(observation_mutex);
    return observations.count(keyfrm) > 0;
}

int landmark::get_index_in_keyframe(keyframe* keyfrm) const {
    std::lock_guard<std::mutex> lock(observation_mutex);
    const auto it = observations.find(keyfrm);
    return it == observations.end() ? -1 : static_cast<int>(it->second);
}

keyframe* landmark::get_ref_keyframe() const {
    std::lock_guard<std::mutex> lock(observation_mutex);
    return ref_keyframe;
}

cv::Mat landmark::get_descriptor() const {
    std::lock_guard<std::mutex> lock(observation_mutex);
    return descriptor.clone();
}

void landmark::compute_descriptor() {
    std::map<keyframe*, unsigned int> observations_copy;
    {
        std::lock_guard<std::mutex> lock(observation_mutex);
        if (will_be_erased_flag) {
            return;
        }
        observations_copy = observations;
    }
    if (observations_copy.empty()) {
        return;
    }

    // The keyframes' descriptors never change, so the rows are read without a lock.
    std::vector<std::pair<const keyframe*, unsigned int>> rows;
    std::vector<const unsigned char*> descriptors;
    rows.reserve(observations_copy.size());
    descriptors.reserve(observations_copy.size());
    for (const auto& keyfrm_and_idx : observations_copy) {
        // Keyframes being erased take no part in the choice. Both vectors grow together, so one
        // index serves for the row and its keyframe.
        if (!keyfrm_and_idx.first->will_be_erased()) {
            rows.emplace_back(keyfrm_and_idx.first, keyfrm_and_idx.second);
            descriptors.push_back(
                keyfrm_and_idx.first->descriptors.ptr<unsigned char>(keyfrm_and_idx.second));
        }
    }
    if (descriptors.empty()) {
        return;
    }

    // The row whose median Hamming distance to all rows is least (the first among equals). The
    // distances sit in one row-major n x n table; each row's median is found by selection.
    const auto num_descs = descriptors.size();
    std::vector<unsigned int> hamm_dists(num_descs * num_descs, 0);
    for (std::size_t i = 0; i < num_descs; ++i) {
        for (std::size_t j = i + 1; j < num_descs; ++j) {
            const auto dist = feature::hamming_distance(descriptors[i], descriptors[j]);
            hamm_dists[i * num_descs + j] = dist;
            hamm_dists[j * num_descs + i] = dist;
        }
    }
    unsigned int best_median_dist = feature::descriptor_bits;
    std::size_t best_idx = 0;
    // Truncated, so an even count takes the lower middle: position 1 for 3 or 4 rows, 0 for 2.
    // Each row includes its zero distance to itself. With distances 10 (first to second), 30
    // (first to third) and 15 (second to third), the sorted rows are 0 10 30, 0 10 15 and 0 15 30;
    // the medians 10, 10 and 15 choose the first row.
    const auto median_pos = static_cast<std::ptrdiff_t>(0.5 * static_cast<double>(num_descs - 1));
    std::vector<unsigned int> dists(num_descs);
    for (std::size_t i = 0; i < num_descs; ++i) {
        const auto row = hamm_dists.begin() + static_cast<std::ptrdiff_t>(i * num_descs);
        // nth_element reorders its range, so it works on a copy and leaves the table intact.
        std::copy(row, row + static_cast<std::ptrdiff_t>(num_descs), dists.begin());
        std::nth_element(dists.begin(), dists.begin() + median_pos, dists.end());
        const auto median_dist = dists[static_cast<std::size_t>(median_pos)];
        if (median_dist < best_median_dist) {
            best_median_dist = median_dist;
            best_idx = i;
        }
    }

    std::lock_guard<std::mutex> lock(observation_mutex);
    descriptor = rows.at(best_idx).first->descriptors.row(rows.at(best_idx).second).clone();
}

void landmark::update_normal_and_depth() {
    // The observers and the reference keypoint are read under the locks, the keyframes' centres
    // after they are released (see the lock order); a list of observers is copied, not the map.
    std::vector<keyframe*> observers;
    keyframe* ref_keyfrm = nullptr;
    bool ref_is_observer = false;
    unsigned int ref_idx = 0;
    Eigen::Vector3d pos_w_copy;
    {
        std::lock_guard<std::mutex> lock1(observation_mutex);
        std::lock_guard<std::mutex> lock2(position_mutex);
        if (will_be_erased_flag) {
            return;
        }
        observers.reserve(observations.size());
        for (const auto& keyfrm_and_idx : observations) {
            observers.push_back(keyfrm_and_idx.first);
        }
        ref_keyfrm = ref_keyframe;
        const auto ref_it = observations.find(ref_keyfrm);
        if (ref_it != observations.end()) {
            ref_is_observer = true;
            ref_idx = ref_it->second;
        }
        pos_w_copy = pos_w;
    }
    if (observers.empty()) {
        return;
    }
    if (!ref_is_observer) {
        throw std::out_of_range("landmark: the reference keyframe does not observe the landmark");
    }

    Eigen::Vector3d mean_normal_sum = Eigen::Vector3d::Zero();
    for (const keyframe* observer : observers) {
        Eigen::Vector3d normal = pos_w_copy - observer->get_cam_center();
        const double norm = normal.norm();
        // A camera centre that coincides with the point gives no direction; its zero vector is
        // added as it is, which avoids a division by zero.
        if (0.0 < norm) {
            normal /= norm;
        }
        mean_normal_sum += normal;
    }

    // The range follows from the distance to the reference keyframe and the pyramid level of the
    // keypoint it was seen at: d_max = d s^octave, d_min = d_max / s^(L-1).
    const double dist = (pos_w_copy - ref_keyfrm->get_cam_center()).norm();
    const auto octave = ref_keyfrm->undist_keypoints.at(ref_idx).octave;
    // For a distance of 2 at octave 2 with s = 1.2 and 8 levels, the two factors are 1.44 and
    // about 3.58, giving a maximum of 2.88 and a minimum of about 0.80.
    const float level_scale_factor = ref_keyfrm->scale_factors.at(octave);
    const float top_scale_factor = ref_keyfrm->scale_factors.at(ref_keyfrm->num_scale_levels - 1);

    std::lock_guard<std::mutex> lock(position_mutex);
    max_valid_distance = static_cast<float>(dist * level_scale_factor);
    min_valid_distance = max_valid_distance / top_scale_factor;
    const double sum_norm = mean_normal_sum.norm();
    mean_normal = 0.0 < sum_norm ? Eigen::Vector3d(mean_normal_sum / sum_norm) : mean_normal_sum;
}

void landmark::increase_num_visible(const unsigned int num_visible) {
    std::lock_guard<std::mutex> lock(observation_mutex);
    this->num_visible += num_visible;
}

void landmark::increase_num_found(const unsigned int num_found) {
    std::lock_guard<std::mutex> lock(observation_mutex);
    this->num_found += num_found;
}

float landmark::get_found_ratio() const {
    std::lock_guard<std::mutex> lock(observation_mutex);
    return static_cast<float>(num_found) / static_cast<float>(num_visible);
}

unsigned int landmark::get_num_visible() const {
    std::lock_guard<std::mutex> lock(observation_mutex);
    return num_visible;
}

unsigned int landmark::get_num_found() const {
    std::lock_guard<std::mutex> lock(observation_mutex);
    return num_found;
}

void landmark::prepare_for_erasing() {
    std::map<keyframe*, unsigned int> observations_copy;
    {
        std::lock_guard<std::mutex> lock1(observation_mutex);
        std::lock_guard<std::mutex> lock2(position_mutex);
        // Erased once: a second call would bury the landmark twice.
        if (will_be_erased_flag) {
            return;
        }
        observations_copy = observations;
        observations.clear();
        will_be_erased_flag = true;
    }
    for (const auto& keyfrm_and_idx : observations_copy) {
        keyfrm_and_idx.first->erase_landmark_with_index(keyfrm_and_idx.second);
    }
    // The database drops the id first and then takes the object through bury. Nothing is deleted
    // here, as other code may still hold plain pointers to it.
    if (map_db) {
        map_db->erase_landmark(this);
        map_db->bury(this);
    }
}

bool landmark::will_be_erased() const {
    std::lock_guard<std::mutex> lock1(observation_mutex);
    std::lock_guard<std::mutex> lock2(position_mutex);
    return will_be_erased_flag;
}

void landmark::replace(landmark* lm) {
    // Merging a landmark into itself would flag and bury the one that has to survive.
    if (lm->id == id) {
        return;
    }

    std::map<keyframe*, unsigned int> observations_copy;
    unsigned int num_visible_copy = 0;
    unsigned int num_found_copy = 0;
    {
        std::lock_guard<std::mutex> lock1(observation_mutex);
        std::lock_guard<std::mutex> lock2(position_mutex);
        if (will_be_erased_flag) {
            return;
        }
        observations_copy = observations;
        observations.clear();
        will_be_erased_flag = true;
        num_visible_copy = num_visible;
        num_found_copy = num_found;
        // Set together with the flag, so that whoever sees the landmark erased can follow
        // get_replaced to the survivor; after prepare_for_erasing alone it stays null.
        replaced_by = lm;
    }

    for (const auto& keyfrm_and_idx : observations_copy) {
        keyframe* keyfrm = keyfrm_and_idx.first;
        // If this landmark is seen in keyframes A and B, and lm in B and C, then A's keypoint is
        // handed to lm and B's keypoint for this landmark is unlinked; lm ends with A, B and C.
        if (!lm->is_observed_in_keyframe(keyfrm)) {
            keyfrm->replace_landmark(lm, keyfrm_and_idx.second);
            lm->add_observation(keyfrm, keyfrm_and_idx.second);
        } else {
            // The keyframe keeps only the observation of `lm` it already has.
            keyfrm->erase_landmark_with_index(keyfrm_and_idx.second);
        }
    }

    // Summed, so that the found ratio covers both histories: 6 of 10 and 2 of 5 become 8 of 15.
    lm->increase_num_found(num_found_copy);
    lm->increase_num_visible(num_visible_copy);
    // Runs after the loop, since lm's observers have changed. The normal and distance range of lm
    // are not updated here.
    lm->compute_descriptor();

    if (map_db) {
        map_db->erase_landmark(this);
        map_db->bury(this);
    }
}

landmark* landmark::get_replaced() const {
    std::lock_guard<std::mutex> lock1(observation_mutex);
    std::lock_guard<std::mutex> lock2(position_mutex);
    return replaced_by;
}

// Normal, range, descriptor and observers are not written; loading rebuilds them from the
// keyframes.
nlohmann::json landmark::to_json() const {
    Eigen::Vector3d pos_w_copy;
    keyframe* ref_keyfrm = nullptr;
    unsigned int num_visible_copy = 0;
    unsigned int num_found_copy = 0;
    {
        std::lock_guard<std::mutex> lock1(observation_mutex);
        std::lock_guard<std::mutex> lock2(position_mutex);
        pos_w_copy = pos_w;
        ref_keyfrm = ref_keyframe;
        num_visible_copy = num_visible;
        num_found_copy = num_found;
    }
    return {{"1st_keyfrm", first_keyframe_id},
            {"pos_w", {pos_w_copy(0), pos_w_copy(1), pos_w_copy(2)}},
            {"ref_keyfrm", ref_keyfrm->id},
            {"n_vis", num_visible_copy},
            {"n_fnd", num_found_copy}};
}

}  // namespace data
}  // namespace kestrel
