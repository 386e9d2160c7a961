/*
 * Copies the map into plain values so that drawing needs no pointer into it. The pose is read
 * first; then, under the map's update mutex, keyframes and landmarks are fetched as raw pointers,
 * filtered and flattened into centres, poses and positions. The pointers stay inside the locked
 * scope, and what leaves it is a snapshot the caller can use without a lock. Positions are cast to
 * float for drawing.
 */
#include "pangolin_viewer/map_snapshot.h"

#include <mutex>
#include <set>

#include "kestrel/data/graph_node.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/data/map_database.h"
#include "kestrel/publish/map_publisher.h"

namespace pangolin_viewer {
namespace {

// Covisibility edges are drawn only for keyframes that share at least this many landmarks.
constexpr unsigned int min_drawn_covisibility_weight = 100;

// Follows raw pointers from the keyframe to its neighbours, so the caller must hold the update
// mutex for the whole call.
keyframe_view make_keyframe_view(const kestrel::data::keyframe& keyfrm) {
    keyframe_view view;
    view.id = keyfrm.id;
    view.cam_pose_inv = keyfrm.get_cam_pose_inv().cast<float>();
    view.center = keyfrm.get_cam_center().cast<float>();
    for (const auto* covisibility :
         keyfrm.graph_node->get_covisibilities_over_weight(min_drawn_covisibility_weight)) {
        if (covisibility && !covisibility->will_be_erased()) {
            view.covisibilities.push_back(
                {covisibility->id, covisibility->get_cam_center().cast<float>()});
        }
    }
    // A keyframe without a parent leaves has_spanning_parent false. Its spanning_parent_center
    // then stays at zero, which is a placeholder and not a position to draw an edge to.
    if (const auto* parent = keyfrm.graph_node->get_spanning_parent()) {
        view.has_spanning_parent = true;
        view.spanning_parent_center = parent->get_cam_center().cast<float>();
    }
    for (const auto* loop_keyfrm : keyfrm.graph_node->get_loop_edges()) {
        if (loop_keyfrm) {
            view.loop_edges.push_back(
                {loop_keyfrm->id, loop_keyfrm->get_cam_center().cast<float>()});
        }
    }
    return view;
}

}  // namespace

map_snapshot take_map_snapshot(kestrel::publish::map_publisher& map_publisher) {
    map_snapshot snapshot;
    snapshot.current_cam_pose = map_publisher.get_current_cam_pose();

    // While the update mutex is held no keyframe or landmark is freed.
    std::lock_guard<std::mutex> lock(kestrel::data::map_database::map_update_mutex);

    std::vector<kestrel::data::keyframe*> keyfrms;
    map_publisher.get_keyframes(keyfrms);
    for (const auto* keyfrm : keyfrms) {
        if (keyfrm && !keyfrm->will_be_erased()) {
            snapshot.keyframes.push_back(make_keyframe_view(*keyfrm));
        }
    }

    std::vector<kestrel::data::landmark*> landmarks;
    std::set<kestrel::data::landmark*> local_landmarks;
    map_publisher.get_landmarks(landmarks, local_landmarks);
    for (const auto* lm : landmarks) {
        if (!lm || lm->will_be_erased()) {
            continue;
        }
        // The set holds non-const pointers, so the lookup key needs the cast; the landmark itself
        // is not modified.
        const bool is_local = local_landmarks.count(const_cast<kestrel::data::landmark*>(lm)) > 0;
        (is_local ? snapshot.local_landmarks_in_map : snapshot.landmarks)
            .push_back(lm->get_pos_in_world().cast<float>());
    }
    // A local landmark that is also in the map goes into two lists. With map {A, B, C} and local
    // map {B, D}, landmarks gets A and C, local_landmarks_in_map gets B, and local_landmarks gets
    // B and D.
    for (const auto* lm : local_landmarks) {
        if (lm && !lm->will_be_erased()) {
            snapshot.local_landmarks.push_back(lm->get_pos_in_world().cast<float>());
        }
    }
    return snapshot;
}

}  // namespace pangolin_viewer
