/*
 * Turns the log lines and camera poses of a run into per-frame and per-keyframe errors. The
 * collector files lines under the latest frame begun, with one mutex guarding its list, since the
 * feeding thread and others write to it. After its frames are taken and their poses filled in, the
 * frame evaluation reads map numbers and tracking success out of the line texts, then measures
 * rotation steps and aligned errors. The keyframe evaluation is independent of the log: it aligns
 * keyframe centres with the ground truth and compares landmarks with the room's planes.
 */
#include "tools/trace_run/run_trace.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <Eigen/Geometry>

#include "tools/evaluate_trajectory/trajectory_evaluation.h"

namespace kestrel {
namespace tools {

namespace {

// Matches the text anywhere in a line, so the evaluation depends on the exact wording of the
// logged messages.
bool contains(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&text](const std::string& line) {
        return line.find(text) != std::string::npos;
    });
}

}  // namespace

void trace_collector::begin_frame(const unsigned int index) {
    std::lock_guard<std::mutex> lock(mtx_);
    frame_trace frame;
    frame.index = index;
    frames_.push_back(frame);
}

void trace_collector::add_line(const std::string& line, const bool on_feeding_thread) {
    std::lock_guard<std::mutex> lock(mtx_);
    // Lines logged before the first frame begins, such as those of the startup, have no frame to
    // go to and are dropped.
    if (frames_.empty()) {
        return;
    }
    // A mapping line lands in the frame being fed when it was logged, which can be later than the
    // frame whose keyframe it concerns. The reference holds only under the lock, as a new frame
    // may reallocate the list.
    auto& frame = frames_.back();
    (on_feeding_thread ? frame.tracking_lines : frame.mapping_lines).push_back(line);
}

std::vector<frame_trace> trace_collector::take_frames() {
    std::lock_guard<std::mutex> lock(mtx_);
    // Moves the list out and leaves the collector empty, so lines arriving afterwards are dropped
    // until another frame begins.
    return std::move(frames_);
}

void evaluate_frames(std::vector<frame_trace>& frames, const pose_list& ground_truth,
                     const double fps) {
    unsigned int map_number = 0;
    for (auto& frame : frames) {
        // Counted before the number is assigned, so the creating frame belongs to its new map.
        // With the line in frames 12 and 300, frames 0 to 11 get number 0, 12 to 299 get 1 and the
        // rest 2.
        if (contains(frame.tracking_lines, "new map created")) {
            ++map_number;
        }
        frame.map_number = map_number;
        // The colon matters: "local map tracking:" does not match the failure message, which is
        // tested separately.
        frame.tracked = map_number > 0 && contains(frame.tracking_lines, "local map tracking:") &&
                        !contains(frame.tracking_lines, "local map tracking failed") &&
                        !contains(frame.tracking_lines, "lost");
    }

    for (unsigned int i = 1; i < frames.size(); ++i) {
        const auto& prev = frames[i - 1];
        auto& frame = frames[i];
        // Ground truth is looked up by frame index, so row i must be the pose of frame i. Checking
        // the current index covers the previous one, which is lower.
        if (!frame.tracked || !prev.tracked || prev.map_number != frame.map_number ||
            frame.index >= ground_truth.size()) {
            continue;
        }
        // Rotations from the previous camera to this one, estimated and true.
        const Eigen::Matrix3d est_step =
            frame.cam_pose_cw.block<3, 3>(0, 0) * prev.cam_pose_cw.block<3, 3>(0, 0).transpose();
        const Eigen::Matrix3d gt_step =
            ground_truth[frame.index].cam_to_world.block<3, 3>(0, 0).transpose() *
            ground_truth[prev.index].cam_to_world.block<3, 3>(0, 0);
        // Both steps map the previous camera's axes to the current one's, so the world frame
        // cancels out and equal steps leave the identity, an angle of 0.
        frame.step_rotation_error_deg =
            Eigen::AngleAxisd(gt_step.transpose() * est_step).angle() * 180.0 / M_PI;
    }

    // Each map has its own origin and scale, so each is aligned separately. Number 0, the frames
    // before any map, is left out.
    for (unsigned int map = 1; map <= map_number; ++map) {
        pose_list estimate;
        std::vector<frame_trace*> members;
        for (auto& frame : frames) {
            if (frame.map_number != map || !frame.tracked) {
                continue;
            }
            stamped_pose pose;
            pose.timestamp = frame.index / fps;
            pose.cam_to_world = frame.cam_pose_cw.inverse();
            estimate.push_back(pose);
            // Kept parallel to the estimate: entry i of both is the same frame. The pointers stay
            // valid because the frame list is not resized here.
            members.push_back(&frame);
        }
        if (estimate.size() < 3) {
            continue;
        }
        evaluation_options options;
        options.rpe_distance = 0.0;
        ate_result ate;
        try {
            ate = evaluate_trajectory(estimate, ground_truth, options).ate;
        } catch (const std::runtime_error&) {
            // A map that cannot be evaluated keeps its errors of -1 and the remaining maps are
            // still processed.
            continue;
        }
        // The alignment maps estimated centres to the ground truth: x_gt = s R x + t.
        const Eigen::Matrix3d sR = ate.alignment.block<3, 3>(0, 0);
        // The scale is divided out because the angle below needs a pure rotation.
        const Eigen::Matrix3d R = sR / ate.scale;
        const Eigen::Vector3d t = ate.alignment.block<3, 1>(0, 3);
        for (unsigned int i = 0; i < members.size(); ++i) {
            const auto gt_index = members[i]->index;
            if (gt_index >= ground_truth.size()) {
                continue;
            }
            const Eigen::Matrix4d& gt = ground_truth[gt_index].cam_to_world;
            const Eigen::Matrix4d& est = estimate[i].cam_to_world;
            const Eigen::Vector3d centre = sR * est.block<3, 1>(0, 3) + t;
            members[i]->position_error = (centre - gt.block<3, 1>(0, 3)).norm();
            const Eigen::Matrix3d rot_error =
                gt.block<3, 3>(0, 0).transpose() * R * est.block<3, 3>(0, 0);
            members[i]->rotation_error_deg = Eigen::AngleAxisd(rot_error).angle() * 180.0 / M_PI;
        }
    }
}

// Takes the smallest signed distance to the six planes. In the default room (4, 3, 1) gives 1,
// from the floor; (-0.2, 3, 1) gives -0.2, returned as 0.2.
double room_box::distance_to_surface(const Eigen::Vector3d& pos) const {
    const double inside =
        std::min({pos.x(), length - pos.x(), pos.y(), width - pos.y(), pos.z(), height - pos.z()});
    // A point outside the room lies beyond the plane it crossed.
    return std::abs(inside);
}

double room_box::distance_along_ray(const Eigen::Vector3d& origin,
                                    const Eigen::Vector3d& direction) const {
    const Eigen::Vector3d size(length, width, height);
    double nearest = std::numeric_limits<double>::infinity();
    for (int axis = 0; axis < 3; ++axis) {
        if (direction(axis) == 0.0) {
            continue;
        }
        // Only the plane the ray heads for can be hit on each axis. From (4, 3, 1) along (0.6, 0,
        // 0.8), x gives 4 / 0.6 = 6.67 and z gives 2 / 0.8 = 2.5, so the result is 2.5.
        const double bound = direction(axis) > 0.0 ? size(axis) : 0.0;
        const double distance = (bound - origin(axis)) / direction(axis);
        if (distance > 0.0) {
            nearest = std::min(nearest, distance);
        }
    }
    // Still infinite if no plane lies ahead; the caller leaves such rays out.
    return nearest;
}

namespace {

// Needs at least one value. An even count gives the upper middle one: 3 for 1, 2, 3, 4.
double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

std::vector<keyframe_trace> evaluate_keyframes(const std::vector<keyframe_landmarks>& keyframes,
                                               const pose_list& ground_truth, const double fps,
                                               const room_box& room) {
    pose_list estimate;
    for (const auto& keyframe : keyframes) {
        stamped_pose pose;
        pose.timestamp = keyframe.timestamp;
        pose.cam_to_world = keyframe.cam_to_world;
        estimate.push_back(pose);
    }
    if (estimate.size() < 3) {
        return {};
    }
    evaluation_options options;
    options.rpe_distance = 0.0;
    // Half a frame period, 25 ms at 20 fps, pairs a keyframe with the ground truth of its own
    // frame and not a neighbour's.
    options.max_time_difference = 0.5 / fps;
    const Eigen::Matrix4d alignment =
        evaluate_trajectory(estimate, ground_truth, options).ate.alignment;

    std::vector<keyframe_trace> traces;
    for (const auto& keyframe : keyframes) {
        keyframe_trace trace;
        trace.id = keyframe.id;
        trace.timestamp = keyframe.timestamp;
        std::vector<double> errors;
        std::vector<double> depth_ratios;
        const auto gt = std::find_if(
            ground_truth.begin(), ground_truth.end(), [&keyframe, fps](const stamped_pose& pose) {
                return std::abs(pose.timestamp - keyframe.timestamp) < 0.5 / fps;
            });
        const Eigen::Matrix3d rot_wc = keyframe.cam_to_world.block<3, 3>(0, 0);
        const Eigen::Vector3d centre = keyframe.cam_to_world.block<3, 1>(0, 3);
        for (const auto& pos : keyframe.created_landmarks) {
            const Eigen::Vector3d aligned =
                alignment.block<3, 3>(0, 0) * pos + alignment.block<3, 1>(0, 3);
            errors.push_back(room.distance_to_surface(aligned));
            // Without a matching true pose the surface error still counts, but the depth measures
            // keep their -1.
            if (gt == ground_truth.end()) {
                continue;
            }
            // The landmark's ray in the keyframe's camera, cast from the true pose.
            const Eigen::Vector3d ray_c = rot_wc.transpose() * (pos - centre);
            const Eigen::Vector3d ray_w = gt->cam_to_world.block<3, 3>(0, 0) * ray_c.normalized();
            const double true_depth =
                room.distance_along_ray(gt->cam_to_world.block<3, 1>(0, 3), ray_w);
            if (std::isfinite(true_depth)) {
                // The estimated length is in map units, deliberately unaligned, so the ratio
                // carries the map's local scale: 2 units against 4 m gives 0.5.
                depth_ratios.push_back(ray_c.norm() / true_depth);
            }
        }
        if (!depth_ratios.empty()) {
            trace.median_depth_ratio = median_of(depth_ratios);
            std::vector<double> deviations;
            for (const double ratio : depth_ratios) {
                // Relative to the keyframe's own median, so a pure scale error does not count.
                // Ratios 0.4, 0.5 and 0.6 deviate by 0.2, 0 and 0.2, giving a median of 0.2.
                deviations.push_back(std::abs(ratio / trace.median_depth_ratio - 1.0));
            }
            trace.median_depth_error = median_of(deviations);
        }
        trace.num_landmarks = static_cast<unsigned int>(errors.size());
        if (!errors.empty()) {
            std::sort(errors.begin(), errors.end());
            trace.median_surface_error = errors[errors.size() / 2];
            trace.share_beyond_5cm =
                static_cast<double>(std::count_if(errors.begin(), errors.end(),
                                                  [](const double e) { return e > 0.05; })) /
                static_cast<double>(errors.size());
        }
        traces.push_back(trace);
    }
    return traces;
}

}  // namespace tools
}  // namespace kestrel
