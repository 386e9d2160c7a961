/*
 * Owns the map's keyframes and landmarks: pointers are registered by id and deleted either with
 * the whole map or once the graveyard hands them out as unreachable. access_mutex guards the
 * members during a call, while map_update_mutex, shared by all instances, must be held for freeing
 * and loading; where both are taken, map_update_mutex comes first. Saving writes each object under
 * its id. Loading runs in passes over the same JSON: it creates the objects, links them, then
 * derives the covisibility graph and the landmark geometry from the links.
 */
#include "kestrel/data/map_database.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "kestrel/camera/base.h"
#include "kestrel/data/camera_database.h"
#include "kestrel/data/frame.h"
#include "kestrel/data/graph_node.h"
#include "kestrel/data/json_codecs.h"
#include "kestrel/data/json_field.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"

namespace kestrel {
namespace data {

std::mutex map_database::map_update_mutex;

map_database::map_database() { spdlog::debug("CONSTRUCT: data::map_database"); }

map_database::~map_database() {
    // This locks map_update_mutex, so the destroying thread must not hold it already.
    clear();
    spdlog::debug("DESTRUCT: data::map_database");
}

// An entry with the same id is overwritten, not deleted. The maximum only grows here: after adding
// 3 and 7, erasing 7 leaves it at 7, until clearing or loading resets it.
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

// Removes the map entry alone and does not delete the object. A landmark being erased or replaced
// calls this and then bury, which leaves the deletion to a later step.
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
    // A reference keyframe erased during the step hands the frame on to its spanning parent, as
    // erasing did with the frames recorded before: the statistics never keep an erased keyframe.
    keyframe* ref_keyfrm = frm.ref_keyfrm;
    // Each turn replaces one erased keyframe by its parent and then tests that parent. If 5 and
    // its parent 3 are both erased and 1 is not, the frame goes from 5 to 3 to 1. A null parent
    // ends the walk.
    while (frm.pose_is_valid && ref_keyfrm && ref_keyfrm->will_be_erased()) {
        keyframe* parent = ref_keyfrm->graph_node->get_spanning_parent();
        frame_statistics.replace_reference_keyframe(ref_keyfrm, parent);
        ref_keyfrm = parent;
    }
}

void map_database::replace_reference_keyframe(keyframe* old_keyfrm, keyframe* new_keyfrm) {
    std::lock_guard<std::mutex> lock(access_mutex);
    frame_statistics.replace_reference_keyframe(old_keyfrm, new_keyfrm);
}

data::frame_statistics map_database::get_frame_statistics() const {
    std::lock_guard<std::mutex> lock(access_mutex);
    return frame_statistics;
}

// For callers that do not hold map_update_mutex. A caller that does must use the overload taking
// the lock, since a std::mutex must not be locked twice by one thread.
void map_database::clear() {
    std::lock_guard<std::mutex> map_update_lock(map_update_mutex);
    clear_locked();
}

void map_database::clear(const std::unique_lock<std::mutex>& map_update_lock) {
    check_map_update_lock(map_update_lock);
    clear_locked();
}

void map_database::check_map_update_lock(const std::unique_lock<std::mutex>& map_update_lock) {
    // Both tests matter: a lock may hold some other mutex, and a deferred or released lock names
    // the right mutex without holding it.
    if (map_update_lock.mutex() != &map_update_mutex || !map_update_lock.owns_lock()) {
        throw std::logic_error("the map is changed without holding map_update_mutex");
    }
}

// Deletes the buried objects that the graveyard hands out as unreachable and returns their number,
// for example 7 for 2 keyframes and 5 landmarks. Those it keeps back wait for a later call or for
// free_objects.
std::size_t map_database::free_unreachable_erased_objects(
    const std::unique_lock<std::mutex>& map_update_lock) {
    check_map_update_lock(map_update_lock);
    std::vector<keyframe*> keyfrms;
    std::vector<landmark*> lms;
    graveyard_.exhume_unreachable(keyfrms, lms);
    if (!lms.empty()) {
        // The landmarks must leave local_landmarks before they are deleted, or get_local_landmarks
        // would hand out dangling pointers. The set keeps each membership test at constant time on
        // average, and the lock ends with this block, before the deletions.
        std::lock_guard<std::mutex> lock(access_mutex);
        const std::unordered_set<landmark*> freed(lms.begin(), lms.end());
        local_landmarks.erase(std::remove_if(local_landmarks.begin(), local_landmarks.end(),
                                             [&freed](landmark* lm) { return freed.count(lm); }),
                              local_landmarks.end());
    }
    delete_objects(keyfrms, lms);
    return keyfrms.size() + lms.size();
}

void map_database::delete_objects(const std::vector<keyframe*>& keyfrms,
                                  const std::vector<landmark*>& lms) {
    // Landmarks first; neither destructor touches another object.
    for (landmark* lm : lms) {
        delete lm;
    }
    for (keyframe* keyfrm : keyfrms) {
        delete keyfrm;
    }
}

// The caller must hold access_mutex, as the members are used here without locking. Live objects
// come from the maps and erased ones from the graveyard. An object in both would be deleted twice,
// so it has to leave its map before it is buried.
void map_database::free_objects() {
    std::vector<keyframe*> keyfrms;
    std::vector<landmark*> lms;
    graveyard_.exhume_all(keyfrms, lms);
    for (auto& id_lm : landmarks) {
        lms.push_back(id_lm.second);
    }
    for (auto& id_keyfrm : keyframes) {
        keyfrms.push_back(id_keyfrm.second);
    }
    delete_objects(keyfrms, lms);
    landmarks.clear();
    keyframes.clear();
    local_landmarks.clear();
    max_keyframe_id = 0;
    origin_keyframe = nullptr;
}

void map_database::clear_locked() {
    std::lock_guard<std::mutex> lock(access_mutex);
    free_objects();
    // The statistics refer to keyframes by pointer, and those keyframes have just been freed.
    frame_statistics.clear();
    spdlog::info("clear map database");
}

void map_database::to_json(nlohmann::json& json_keyfrms, nlohmann::json& json_landmarks) {
    std::lock_guard<std::mutex> lock(access_mutex);

    spdlog::info("encoding {} keyframes to store", keyframes.size());
    json_keyfrms = nlohmann::json::object();
    for (const auto& id_keyfrm : keyframes) {
        keyframe* keyfrm = id_keyfrm.second;
        // access_mutex stays held through these calls, so they must not call a method of this
        // database that locks it.
        keyfrm->graph_node->update_connections();
        json_keyfrms[std::to_string(id_keyfrm.first)] = keyfrm->to_json();
    }

    spdlog::info("encoding {} landmarks to store", landmarks.size());
    json_landmarks = nlohmann::json::object();
    for (const auto& id_lm : landmarks) {
        landmark* lm = id_lm.second;
        lm->update_normal_and_depth();
        json_landmarks[std::to_string(id_lm.first)] = lm->to_json();
    }
}

// The passes depend on one another: landmarks need their reference keyframe, spanning and loop
// links need every keyframe, associations need keyframes and landmarks, covisibility needs the
// associations, and the geometry needs the observations they add. The old map is freed before
// anything is decoded, so an exception leaves the objects made so far in the maps, still owned by
// the database.
void map_database::from_json(const std::unique_lock<std::mutex>& map_update_lock,
                             camera_database* cam_db, bow_vocabulary* bow_vocab,
                             bow_database* bow_db, const nlohmann::json& json_keyfrms,
                             const nlohmann::json& json_landmarks) {
    check_map_update_lock(map_update_lock);
    std::lock_guard<std::mutex> lock(access_mutex);
    free_objects();

    // Object keys are visited in their text order ("10" before "2"); every failure names the
    // object and the field.
    spdlog::info("decoding {} keyframes to load", json_keyfrms.size());
    decode_entries(json_keyfrms, "keyframe",
                   [&](const unsigned int id, const nlohmann::json& json_keyfrm) {
                       decode_keyframe(cam_db, bow_vocab, bow_db, id, json_keyfrm);
                   });
    spdlog::info("decoding {} landmarks to load", json_landmarks.size());
    decode_entries(json_landmarks, "landmark",
                   [&](const unsigned int id, const nlohmann::json& json_landmark) {
                       decode_landmark(id, json_landmark);
                   });
    spdlog::info("registering essential graph");
    decode_entries(json_keyfrms, "keyframe",
                   [&](const unsigned int id, const nlohmann::json& json_keyfrm) {
                       register_essential_graph(id, json_keyfrm);
                   });
    spdlog::info("registering keyframe-landmark association");
    decode_entries(json_keyfrms, "keyframe",
                   [&](const unsigned int id, const nlohmann::json& json_keyfrm) {
                       register_keyframe_landmark_association(id, json_keyfrm);
                   });
    spdlog::info("updating covisibility graph");
    decode_entries(json_keyfrms, "keyframe", [this](const unsigned int id, const nlohmann::json&) {
        keyframe* keyfrm = keyframes.at(id);
        keyfrm->graph_node->update_connections();
        keyfrm->graph_node->update_covisibility_orders();
    });
    spdlog::info("updating landmark geometry");
    decode_entries(json_landmarks, "landmark",
                   [this](const unsigned int id, const nlohmann::json&) {
                       landmark* lm = landmarks.at(id);
                       // A landmark that no keyframe lists in "lm_ids" has no observer; both calls
                       // then return early and leave its geometry at zero and its descriptor
                       // empty.
                       lm->update_normal_and_depth();
                       lm->compute_descriptor();
                   });
}

namespace {

// The per-keypoint arrays must have one element per keypoint, or the keyframe's arrays would
// disagree with each other.
void check_num_elements(const std::size_t num_elements, const unsigned int num_keypts,
                        const char* key) {
    // For 500 keypoints, 499 elements throw and so do 501. register_keyframe_landmark_association
    // relies on this check when it indexes lm_ids without a bounds test.
    if (num_elements != num_keypts) {
        throw std::runtime_error(
            fmt::format("\"{}\" has {} elements for {} keypoints", key, num_elements, num_keypts));
    }
}

// A keyframe that a field names; the file must define it.
keyframe* named_keyframe(const std::unordered_map<unsigned int, keyframe*>& keyframes, const int id,
                         const char* key) {
    // The cast turns a negative id into a large unsigned one, -1 into 4294967295, so a field in
    // which a negative value means "none" must be tested before this call.
    const auto it = keyframes.find(static_cast<unsigned int>(id));
    if (it == keyframes.end()) {
        throw std::runtime_error(
            fmt::format("\"{}\" names keyframe {}, which the file does not hold", key, id));
    }
    return it->second;
}

}  // namespace

void map_database::decode_keyframe(camera_database* cam_db, bow_vocabulary* bow_vocab,
                                   bow_database* bow_db, const unsigned int id,
                                   const nlohmann::json& json_keyfrm) {
    const auto src_frm_id = read_field<unsigned int>(json_keyfrm, "src_frm_id");
    const auto timestamp = read_field<double>(json_keyfrm, "ts");
    camera::base* camera = decode_field(json_keyfrm, "cam", [cam_db](const nlohmann::json& value) {
        const auto name = value.get<std::string>();
        try {
            return cam_db->get_camera(name);
        } catch (const std::out_of_range&) {
            throw std::runtime_error("no camera is named \"" + name + "\"");
        }
    });
    const auto depth_thr = read_field<float>(json_keyfrm, "depth_thr");

    // Starting from the identity leaves the bottom row at 0 0 0 1, so filling in rotation and
    // translation completes the homogeneous transform.
    Eigen::Matrix4d cam_pose_cw = Eigen::Matrix4d::Identity();
    cam_pose_cw.block<3, 3>(0, 0) = decode_field(json_keyfrm, "rot_cw", decode_rotation);
    cam_pose_cw.block<3, 1>(0, 3) = decode_field(json_keyfrm, "trans_cw", decode_translation);

    // This count is the yardstick for the five per-keypoint arrays below; "lm_ids" is checked
    // against it in a later pass.
    const auto num_keypts = read_field<unsigned int>(json_keyfrm, "n_keypts");
    const auto keypts = decode_field(json_keyfrm, "keypts", decode_keypoints);
    check_num_elements(keypts.size(), num_keypts, "keypts");
    const auto undist_keypts = decode_field(json_keyfrm, "undists", decode_undistorted_keypoints);
    check_num_elements(undist_keypts.size(), num_keypts, "undists");
    const auto x_rights = read_field<std::vector<float>>(json_keyfrm, "x_rights");
    check_num_elements(x_rights.size(), num_keypts, "x_rights");
    const auto depths = read_field<std::vector<float>>(json_keyfrm, "depths");
    check_num_elements(depths.size(), num_keypts, "depths");
    const cv::Mat descriptors = decode_field(json_keyfrm, "descs", decode_descriptors);
    check_num_elements(static_cast<std::size_t>(descriptors.rows), num_keypts, "descs");
    const auto num_scale_levels = read_field<unsigned int>(json_keyfrm, "n_scale_levels");
    const auto scale_factor = read_field<float>(json_keyfrm, "scale_factor");

    camera::eigen_alloc_vector_3d bearings;
    camera->convert_keypoints_to_bearings(undist_keypts, bearings);

    // Created after the fields are decoded and checked, so that a throwing field leaves no unowned
    // keyframe behind.
    auto* keyfrm =
        new keyframe(id, src_frm_id, timestamp, cam_pose_cw, camera, depth_thr, num_keypts, keypts,
                     undist_keypts, bearings, x_rights, depths, descriptors, num_scale_levels,
                     scale_factor, bow_vocab, bow_db, this);
    // Keys are canonical, so no two entries share an id; freed all the same, never leaked.
    const auto it = keyframes.find(id);
    if (it != keyframes.end()) {
        delete it->second;
    }
    keyframes[id] = keyfrm;
    // Rebuilt from the entries, because free_objects set it to 0: ids 0, 3 and 7 give 7.
    max_keyframe_id = std::max(max_keyframe_id, id);
    if (id == 0) {
        origin_keyframe = keyfrm;
    }
}

void map_database::decode_landmark(const unsigned int id, const nlohmann::json& json_landmark) {
    // Ids are signed 32-bit in the file's readers; the unsigned id has the same bits.
    const auto first_keyfrm_id =
        static_cast<unsigned int>(read_field<int>(json_landmark, "1st_keyfrm"));
    const Eigen::Vector3d pos_w = decode_field(json_landmark, "pos_w", decode_translation);
    // The keyframe pass has already filled the map, so an unknown reference throws. The first
    // keyframe's id is only stored as a number and need not name a loaded keyframe.
    keyframe* ref_keyfrm =
        named_keyframe(keyframes, read_field<int>(json_landmark, "ref_keyfrm"), "ref_keyfrm");
    const auto num_visible = read_field<unsigned int>(json_landmark, "n_vis");
    const auto num_found = read_field<unsigned int>(json_landmark, "n_fnd");

    auto* lm = new landmark(id, first_keyfrm_id, pos_w, ref_keyfrm, num_visible, num_found, this);
    const auto it = landmarks.find(id);
    if (it != landmarks.end()) {
        delete it->second;
    }
    landmarks[id] = lm;
}

void map_database::register_essential_graph(const unsigned int id,
                                            const nlohmann::json& json_keyfrm) {
    keyframe* keyfrm = keyframes.at(id);
    const int spanning_parent_id = read_field<int>(json_keyfrm, "span_parent");
    // A negative id, such as -1, means no parent, so the sign is tested before the lookup.
    keyfrm->graph_node->set_spanning_parent(
        spanning_parent_id < 0 ? nullptr
                               : named_keyframe(keyframes, spanning_parent_id, "span_parent"));
    for (const int child_id : read_field<std::vector<int>>(json_keyfrm, "span_children")) {
        keyfrm->graph_node->add_spanning_child(
            named_keyframe(keyframes, child_id, "span_children"));
    }
    for (const int loop_id : read_field<std::vector<int>>(json_keyfrm, "loop_edges")) {
        keyfrm->graph_node->add_loop_edge(named_keyframe(keyframes, loop_id, "loop_edges"));
    }
}

void map_database::register_keyframe_landmark_association(const unsigned int id,
                                                          const nlohmann::json& json_keyfrm) {
    keyframe* keyfrm = keyframes.at(id);
    const auto num_keypts = read_field<unsigned int>(json_keyfrm, "n_keypts");
    const auto lm_ids = read_field<std::vector<int>>(json_keyfrm, "lm_ids");
    check_num_elements(lm_ids.size(), num_keypts, "lm_ids");
    for (unsigned int idx = 0; idx < num_keypts; ++idx) {
        const int lm_id = lm_ids[idx];
        // A negative id marks a keypoint without a landmark; with ids -1, 4 and -1 only keypoint 1
        // is linked.
        if (lm_id < 0) {
            continue;
        }
        const auto it = landmarks.find(static_cast<unsigned int>(lm_id));
        if (it == landmarks.end()) {
            // Unlike an unknown keyframe, an unknown landmark does not stop the load; its keypoint
            // is left without a link.
            spdlog::warn("landmark {}: not found in the database", lm_id);
            continue;
        }
        // The link is set on both sides with the same index. Erasing a landmark walks its
        // observations to unlink the keyframes, so a link known to the keyframe alone would be
        // left behind as a stale pointer.
        keyfrm->add_landmark(it->second, idx);
        it->second->add_observation(keyfrm, idx);
    }
}

}  // namespace data
}  // namespace kestrel
