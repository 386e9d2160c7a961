/*
 * Keeps, by frame id, the keyframe a frame hangs on and its pose relative to it, and rewrites
 * these records when that keyframe gives way to another. The update fills the tables, and the
 * replacement relies on the list of ids per keyframe agreeing with the two tables keyed by frame
 * id. The getters build sorted maps of their own, so later updates do not show in a result already
 * returned.
 */
#include "kestrel/data/frame_statistics.h"

#include <spdlog/spdlog.h>
#include <Eigen/LU>

#include "kestrel/data/frame.h"
#include "kestrel/data/keyframe.h"

namespace kestrel {
namespace data {

namespace {

template <typename Table>
std::map<typename Table::key_type, typename Table::mapped_type> ordered_copy(const Table& table) {
    return std::map<typename Table::key_type, typename Table::mapped_type>(table.begin(),
                                                                           table.end());
}

}  // namespace

void frame_statistics::update_frame_statistics(const frame& frm, const bool is_lost) {
    if (frm.pose_is_valid) {
        if (frm.ref_keyfrm) {
            const Eigen::Matrix4d rel_cam_pose_from_ref_keyfrm =
                frm.pose_cw * frm.ref_keyfrm->get_cam_pose_inv();
            frames_of_reference_keyframe[frm.ref_keyfrm].push_back(frm.id);
            ++num_valid_frames;
            reference_keyframes[frm.id] = frm.ref_keyfrm;
            relative_cam_poses[frm.id] = rel_cam_pose_from_ref_keyfrm;
            timestamps[frm.id] = frm.timestamp;
        } else {
            // Without a reference keyframe the pose cannot follow later map corrections.
            spdlog::debug("frame {}: no reference keyframe, its pose is not recorded", frm.id);
        }
    }
    // Set even when no pose was recorded above, so this table can hold ids that the other tables
    // lack.
    lost_flags[frm.id] = is_lost;
}

void frame_statistics::replace_reference_keyframe(keyframe* old_keyfrm, keyframe* new_keyfrm) {
    const auto old_it = frames_of_reference_keyframe.find(old_keyfrm);
    if (old_it == frames_of_reference_keyframe.end()) {
        return;
    }
    if (!new_keyfrm) {
        // The frames stay with the old keyframe, whose pose is kept after erasure.
        spdlog::warn("keyframe {}: no keyframe to move its frames to", old_keyfrm->id);
        return;
    }
    const std::vector<unsigned int> frm_ids = old_it->second;

    // rel' = rel T_cw(old) T_cw(new)^-1 keeps every frame's absolute pose.
    for (const auto frm_id : frm_ids) {
        // at() finds its entry here and below because an id is listed under a keyframe in the same
        // branch that fills both tables.
        reference_keyframes.at(frm_id) = new_keyfrm;
        const Eigen::Matrix4d old_cam_pose_cw = old_keyfrm->get_cam_pose();
        auto& rel_cam_pose = relative_cam_poses.at(frm_id);
        // With pure translations along one axis, rel 2, old 3 and new 4 give 2 + 3 - 4 = 1, and 1
        // + 4 is again the frame's 5. Eigen evaluates a matrix product into a temporary before
        // assigning, so rel_cam_pose may stand on both sides.
        rel_cam_pose = rel_cam_pose * old_cam_pose_cw * new_keyfrm->get_cam_pose().inverse();
    }

    auto& new_frm_ids = frames_of_reference_keyframe[new_keyfrm];
    new_frm_ids.insert(new_frm_ids.end(), frm_ids.begin(), frm_ids.end());
    // Erased by key, because the operator[] above may insert and rehash, which invalidates old_it.
    frames_of_reference_keyframe.erase(old_keyfrm);
}

std::map<unsigned int, keyframe*> frame_statistics::get_reference_keyframes() const {
    return ordered_copy(reference_keyframes);
}

frame_statistics::pose_map frame_statistics::get_relative_cam_poses() const {
    // Not ordered_copy: that returns a map with the default allocator, which is a different type
    // from pose_map with its aligned one.
    return pose_map(relative_cam_poses.begin(), relative_cam_poses.end());
}

std::map<unsigned int, double> frame_statistics::get_timestamps() const {
    return ordered_copy(timestamps);
}

std::map<unsigned int, bool> frame_statistics::get_lost_frames() const {
    return ordered_copy(lost_flags);
}

unsigned int frame_statistics::get_num_valid_frames() const { return num_valid_frames; }

void frame_statistics::clear() {
    frames_of_reference_keyframe.clear();
    num_valid_frames = 0;
    reference_keyframes.clear();
    relative_cam_poses.clear();
    timestamps.clear();
    lost_flags.clear();
}

}  // namespace data
}  // namespace kestrel
