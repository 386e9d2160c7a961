#ifndef KESTREL_TOOLS_HANDHELD_PATH_H
#define KESTREL_TOOLS_HANDHELD_PATH_H

#include <cstdint>
#include <functional>
#include <vector>

#include <Eigen/Core>

#include "tools/render_sequence/scene.h"

namespace kestrel {
namespace tools {

// A camera carried by hand through the room of make_room_scene: a base motion (round the
// ellipse of the loop path looking outwards, or once along the room's long axis looking at a
// side wall) at a varying pace, with the hand's sway in position and in viewing direction on
// top. Pace, sway and view are sums of sinusoids of random amplitude and phase between about
// 0.1 and 1.2 Hz, so the acceleration changes smoothly and at random.
struct handheld_options {
    bool loop = true;                 // return to the start pose, or never come back
    double fps = 30.0;                // frame rate the limits refer to
    double max_speed = 1.0;           // m/s
    double max_rotation_rate = 60.0;  // degrees per second
    std::uint32_t seed = 1;
};

// The frame count of a hand-held path at a hand-held pace (about 25 degrees a second round the
// loop, half a metre a second along the open walk) at 30 frames a second.
unsigned default_handheld_frames(bool loop);

// Camera-to-world poses of frames 0 ... num_frames - 1 at options.fps. A loop's last pose is its
// first. The sway is damped until the speed and the rotation rate between any two frames stay
// within the limits; throws std::invalid_argument when the base motion alone exceeds them.
std::vector<Eigen::Matrix4d> make_handheld_path(const handheld_options& options,
                                                unsigned num_frames, const room_options& room);

// The base motion of a hand-held path: the eye and the viewing direction at progress u in
// [0, 1] (a loop's u = 1 is its u = 0).
using base_motion = std::function<void(double u, Eigen::Vector3d& eye, Eigen::Vector3d& view)>;

// The same round or along any base motion.
std::vector<Eigen::Matrix4d> make_handheld_path(const handheld_options& options,
                                                unsigned num_frames, const base_motion& base);

// The largest speed (m/s) and rotation rate (degrees per second) between consecutive poses.
struct path_rates {
    double speed = 0.0;
    double rotation_rate = 0.0;
};
path_rates max_path_rates(const std::vector<Eigen::Matrix4d>& poses, double fps);

}  // namespace tools
}  // namespace kestrel

#endif  // KESTREL_TOOLS_HANDHELD_PATH_H
