#ifndef KESTREL_TOOLS_TRACE_RUN_RUN_TRACE_H
#define KESTREL_TOOLS_TRACE_RUN_RUN_TRACE_H

#include <mutex>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "tools/evaluate_trajectory/trajectory_file.h"

namespace kestrel {
namespace tools {

// What one frame of an instrumented run went through: the debug lines its tracking step logged
// (strategy, matches before and after the pose optimisation, local map), the lines the mapping
// thread logged while the frame was tracked (keyframes triangulated, culled, adjusted), the pose
// the tracker returned and, once aligned with the ground truth, its error.
struct frame_trace {
    unsigned int index = 0;
    std::vector<std::string> tracking_lines;
    std::vector<std::string> mapping_lines;
    bool tracked = false;
    unsigned int map_number = 0;  // 1 for the first map, 2 after the first reset, ...
    Eigen::Matrix4d cam_pose_cw = Eigen::Matrix4d::Identity();
    double position_error = -1.0;  // metres after the similarity alignment of its map; -1 none
    double rotation_error_deg = -1.0;
    // The rotation since the previous frame against the true one (degrees; -1 when the previous
    // frame was not tracked in the same map): free of the alignment, it shows where drift starts.
    double step_rotation_error_deg = -1.0;
};

// The landmarks one keyframe of the final map created, against the room they should lie on:
// the distance of each aligned landmark from the nearest wall, floor or ceiling.
struct keyframe_trace {
    unsigned int id = 0;
    double timestamp = 0.0;
    unsigned int num_landmarks = 0;
    double median_surface_error = -1.0;  // metres; -1 without landmarks
    double share_beyond_5cm = 0.0;
    // Depth along each landmark's ray against the true depth along the same ray from the true
    // pose: the median ratio (the keyframe's scale) and the median deviation from it.
    double median_depth_ratio = -1.0;
    double median_depth_error = -1.0;
};

// An axis-aligned room [0, length] x [0, width] x [0, height] of the renderer (without boxes).
struct room_box {
    double length = 8.0;
    double width = 6.0;
    double height = 3.0;
    double distance_to_surface(const Eigen::Vector3d& pos) const;
    // The distance from `origin` inside the room along the unit `direction` to the first wall.
    double distance_along_ray(const Eigen::Vector3d& origin,
                              const Eigen::Vector3d& direction) const;
};

// Aligns the keyframe centres with the ground truth by a similarity and measures, per keyframe,
// the landmarks whose first keyframe it is. Returns nothing with fewer than 3 keyframes.
struct keyframe_landmarks {
    unsigned int id = 0;
    double timestamp = 0.0;
    Eigen::Matrix4d cam_to_world = Eigen::Matrix4d::Identity();
    std::vector<Eigen::Vector3d> created_landmarks;
};
std::vector<keyframe_trace> evaluate_keyframes(const std::vector<keyframe_landmarks>& keyframes,
                                               const pose_list& ground_truth, double fps,
                                               const room_box& room);

// Collects the lines of the default logger into the frame being tracked. The tracking lines are
// those logged on the thread that feeds the frames; every other thread's lines are mapping lines.
class trace_collector {
public:
    void begin_frame(unsigned int index);
    void add_line(const std::string& line, bool on_feeding_thread);
    std::vector<frame_trace> take_frames();

private:
    std::mutex mtx_;
    std::vector<frame_trace> frames_;
};

// Marks each frame as tracked (a local-map step that did not fail, no loss; a strategy that failed
// before another succeeded does not count), numbers the maps
// from the lines "new map created" and aligns each map's tracked camera centres with the ground
// truth by a similarity, filling the per-frame errors. Maps with fewer than 3 tracked frames
// keep errors of -1.
void evaluate_frames(std::vector<frame_trace>& frames, const pose_list& ground_truth, double fps);

}  // namespace tools
}  // namespace kestrel

#endif  // KESTREL_TOOLS_TRACE_RUN_RUN_TRACE_H
