#include "kestrel/data/map_database.h"

#include <stdexcept>

#include <spdlog/spdlog.h>

#include "kestrel/data/frame.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"

namespace kestrel {
namespace data {

std::mutex map_database::map_update_mutex;

map_database::map_database() { spdlog::debug("CONSTRUCT: data::map_database"); }

map_database::~map_database() {
    clear();
    spdlog::debug("DESTRUCT: data::map_database");
}

void map_database::add_keyframe(keyframe* keyfrm) {
    std::lock_guard<std::mutex> lock(access_mutex);
    keyframes[keyfrm->id] = keyfrm;
    if (keyfrm->id > max_keyframe_id) {
        max_keyframe_id = keyfrm->id;
    }
}

void map_database::add_landmark(landmark* lm) {
    std::lock_guard<std::mutex> lock(access_mutex);
    landmarks[lm->id] = lm;
}

void map_database::erase_keyframe(keyframe* keyfrm) {
    std::lock_guard<std::mutex> lock(access_mutex);
    keyframes.erase(keyfrm->id);
}

void map_database::erase_landmark(landmark* lm) {
    std::lock_guard<std::mutex> lock(access_mutex);
    landmarks.erase(lm->id);
}

void map_database::set_local_landmarks(const std::vector<landmark*>& local_lms) {
    std::lock_guard<std::mutex> lock(access_mutex);
    local_landmarks = local_lms;
}

std::vector<landmark*> map_database::get_local_landmarks() const {
    std::lock_guard<std::mutex> lock(access_mutex);
    return local_landmarks;
}

std::vector<keyframe*> map_database::get_all_keyframes() const {
    std::lock_guard<std::mutex> lock(access_mutex);
    std::vector<keyframe*> keyfrms;
    keyfrms.reserve(keyframes.size());
    for (const auto& id_keyfrm : keyframes) {
        keyfrms.push_back(id_keyfrm.second);
    }
    return keyfrms;
}

std::vector<landmark*> map_database::get_all_landmarks() const {
    std::lock_guard<std::mutex> lock(access_mutex);
    std::vector<landmark*> lms;
    lms.reserve(landmarks.size());
    for (const auto& id_lm : landmarks) {
        lms.push_back(id_lm.second);
    }
    return lms;
}

unsigned int map_database::get_num_keyframes() const {
    std::lock_guard<std::mutex> lock(access_mutex);
    return static_cast<unsigned int>(keyframes.size());
}

unsigned int map_database::get_num_landmarks() const {
    std::lock_guard<std::mutex> lock(access_mutex);
    return static_cast<unsigned int>(landmarks.size());
}

unsigned int map_database::get_max_keyframe_id() const {
    std::lock_guard<std::mutex> lock(access_mutex);
    return max_keyframe_id;
}

void map_database::update_frame_statistics(const frame& frm, const bool is_lost) {
    std::lock_guard<std::mutex> lock(access_mutex);
    frame_statistics.update_frame_statistics(frm, is_lost);
}

void map_database::replace_reference_keyframe(keyframe* old_keyfrm, keyframe* new_keyfrm) {
    std::lock_guard<std::mutex> lock(access_mutex);
    frame_statistics.replace_reference_keyframe(old_keyfrm, new_keyfrm);
}

data::frame_statistics map_database::get_frame_statistics() const {
    std::lock_guard<std::mutex> lock(access_mutex);
    return frame_statistics;
}

void map_database::clear() {
    std::lock_guard<std::mutex> map_update_lock(map_update_mutex);
    clear_locked();
}

void map_database::clear(const std::unique_lock<std::mutex>& map_update_lock) {
    if (map_update_lock.mutex() != &map_update_mutex || !map_update_lock.owns_lock()) {
        throw std::logic_error("map_database::clear needs a held lock of map_update_mutex");
    }
    clear_locked();
}

void map_database::clear_locked() {
    std::lock_guard<std::mutex> lock(access_mutex);

    // Landmarks first: a landmark's destructor touches nothing, a keyframe's frees its graph node.
    for (auto& id_lm : landmarks) {
        delete id_lm.second;
    }
    for (auto& id_keyfrm : keyframes) {
        delete id_keyfrm.second;
    }

    landmarks.clear();
    keyframes.clear();
    max_keyframe_id = 0;
    local_landmarks.clear();
    origin_keyframe = nullptr;
    frame_statistics.clear();

    spdlog::info("clear map database");
}

}  // namespace data
}  // namespace kestrel
