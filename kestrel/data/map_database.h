#ifndef KESTREL_DATA_MAP_DATABASE_H
#define KESTREL_DATA_MAP_DATABASE_H

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kestrel/data/frame_statistics.h"
#include "kestrel/data/graveyard.h"

namespace kestrel {
namespace data {

class bow_database;
class bow_vocabulary;
class camera_database;
class frame;
class keyframe;
class landmark;

// The map: owns every keyframe and landmark by id, and keeps the origin keyframe, the tracker's
// local landmarks, the largest keyframe id and the per-frame statistics. Each operation is atomic
// under the access mutex; whole units of work (a tracking step, a loop correction, a write-back,
// loading and saving) are serialised by the class-wide `map_update_mutex`, always taken first.
//
// Rule: keyframes and landmarks are freed only while `map_update_mutex` is held (by `clear`,
// `from_json`, `free_unreachable_erased_objects` and the destructor), so a thread that holds it
// never sees an object of the map freed under it. A caller already holding the mutex proves it
// with its lock; the plain `clear` takes the mutex itself. Erasing unlinks an object and buries it
// in the graveyard, where it stays allocated and flagged until no holder can reach it.
class map_database {
public:
    map_database();
    // Clears the map (taking `map_update_mutex`); no other thread may use the map any more.
    ~map_database();

    map_database(const map_database&) = delete;
    map_database& operator=(const map_database&) = delete;

    // Serialises whole units of work on the map; taken before any other lock of the map.
    static std::mutex map_update_mutex;

    // The map's first keyframe; null when there is no map. Written only while no other thread
    // uses the map; atomic so that erasing keyframes may test it without a lock.
    std::atomic<keyframe*> origin_keyframe{nullptr};

    // Stores the keyframe under its id (replacing an entry of the same id) and raises the
    // largest keyframe id.
    void add_keyframe(keyframe* keyfrm);
    void add_landmark(landmark* lm);
    // Removes the object's table entry when present; the object is not freed.
    void erase_keyframe(keyframe* keyfrm);
    void erase_landmark(landmark* lm);
    // Takes ownership of an erased object that erasing has unlinked everywhere (the last step of
    // erasing it); it is freed once no holder can reach it.
    void bury(keyframe* keyfrm) { graveyard_.bury(keyfrm); }
    void bury(landmark* lm) { graveyard_.bury(lm); }
    // The holders' side of the reclamation of erased objects.
    data::graveyard& get_graveyard() { return graveyard_; }
    // Frees the buried objects that every holder has passed, and drops them from the local
    // landmarks; the caller holds `map_update_mutex` through `map_update_lock` (std::logic_error
    // otherwise). Returns the number of objects freed.
    std::size_t free_unreachable_erased_objects(
        const std::unique_lock<std::mutex>& map_update_lock);

    void set_local_landmarks(const std::vector<landmark*>& local_lms);
    std::vector<landmark*> get_local_landmarks() const;

    // In the tables' iteration order (no particular order).
    std::vector<keyframe*> get_all_keyframes() const;
    std::vector<landmark*> get_all_landmarks() const;
    unsigned int get_num_keyframes() const;
    unsigned int get_num_landmarks() const;
    // The largest id among the keyframes added since the last clear (erasures keep it).
    unsigned int get_max_keyframe_id() const;

    // Frame statistics, under the access mutex.
    void update_frame_statistics(const frame& frm, bool is_lost);
    void replace_reference_keyframe(keyframe* old_keyfrm, keyframe* new_keyfrm);
    // A snapshot of the statistics (for the trajectory writer).
    data::frame_statistics get_frame_statistics() const;

    // Frees every keyframe and landmark of the tables and of the graveyard and empties the
    // database. This form takes
    // `map_update_mutex` itself: the calling thread must not hold it.
    void clear();
    // The same for a caller that already holds `map_update_mutex` through `map_update_lock`
    // (loading a map file); throws std::logic_error when the lock does not own that mutex.
    void clear(const std::unique_lock<std::mutex>& map_update_lock);

    // The map file's "keyframes" and "landmarks" objects (id as decimal text -> object), after
    // recomputing each keyframe's covisibilities and each landmark's normal and distance range.
    void to_json(nlohmann::json& json_keyfrms, nlohmann::json& json_landmarks);
    // Replaces the map with the one of a map file: frees the current objects (so the caller
    // holds `map_update_mutex` through `map_update_lock`; std::logic_error otherwise), decodes
    // the keyframes and landmarks, restores the spanning tree, the loop edges and the
    // observations, and recomputes covisibilities and landmark geometry. Throws on malformed
    // input, keeping what was decoded before the failure.
    void from_json(const std::unique_lock<std::mutex>& map_update_lock, camera_database* cam_db,
                   bow_vocabulary* bow_vocab, bow_database* bow_db,
                   const nlohmann::json& json_keyfrms, const nlohmann::json& json_landmarks);

private:
    static void check_map_update_lock(const std::unique_lock<std::mutex>& map_update_lock);
    // Frees and empties the tables; the caller holds `map_update_mutex` and the access mutex.
    void free_objects();
    static void delete_objects(const std::vector<keyframe*>& keyfrms,
                               const std::vector<landmark*>& lms);
    // Frees and empties under the access mutex; the caller holds `map_update_mutex`.
    void clear_locked();

    // The steps of `from_json`, under the access mutex.
    void decode_keyframe(camera_database* cam_db, bow_vocabulary* bow_vocab, bow_database* bow_db,
                         unsigned int id, const nlohmann::json& json_keyfrm);
    void decode_landmark(unsigned int id, const nlohmann::json& json_landmark);
    void register_essential_graph(unsigned int id, const nlohmann::json& json_keyfrm);
    void register_keyframe_landmark_association(unsigned int id, const nlohmann::json& json_keyfrm);

    mutable std::mutex access_mutex;
    std::unordered_map<unsigned int, keyframe*> keyframes;
    std::unordered_map<unsigned int, landmark*> landmarks;
    std::vector<landmark*> local_landmarks;
    unsigned int max_keyframe_id = 0;
    data::frame_statistics frame_statistics;
    data::graveyard graveyard_;
};

}  // namespace data
}  // namespace kestrel

#endif  // KESTREL_DATA_MAP_DATABASE_H
