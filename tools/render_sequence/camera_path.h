#ifndef KESTREL_TOOLS_CAMERA_PATH_H
#define KESTREL_TOOLS_CAMERA_PATH_H

#include <string>
#include <vector>

#include <Eigen/Core>

#include "tools/render_sequence/scene.h"

namespace kestrel {
namespace tools {

// The camera motions of the synthetic sequences, inside the room of make_room_scene:
// - loop: once around an ellipse about the room's centre looking outwards at the walls, ending
//   exactly at its start (loop closing);
// - forward: a walk along the room's long axis, looking ahead;
// - sideways: a translation parallel to a wall, looking at it (easy initialisation);
// - rotation: turning on the spot with a fixed centre (no parallax: a monocular initialisation
//   must refuse it).
enum class path_kind { loop, forward, sideways, rotation };

path_kind parse_path_kind(const std::string& name);  // throws std::invalid_argument

// The frame count of each path that moves the image a few pixels per frame at 640 x 480.
unsigned default_num_frames(path_kind kind);

// Camera-to-world poses of the frames 0 ... num_frames - 1.
std::vector<Eigen::Matrix4d> make_camera_path(path_kind kind, unsigned num_frames,
                                              const room_options& room);

// The camera-to-world pose of a camera at eye looking at target, with the image's up direction
// as close to world up as possible (camera axes x right, y down, z forward).
Eigen::Matrix4d look_at(const Eigen::Vector3d& eye, const Eigen::Vector3d& target,
                        const Eigen::Vector3d& up = Eigen::Vector3d::UnitZ());

}  // namespace tools
}  // namespace kestrel

#endif  // KESTREL_TOOLS_CAMERA_PATH_H
