#ifndef KESTREL_TOOLS_ORBIT_PATH_H
#define KESTREL_TOOLS_ORBIT_PATH_H

#include <cstdint>
#include <vector>

#include <Eigen/Core>

#include "tools/render_sequence/scene.h"

namespace kestrel {
namespace tools {

// A camera carried round an ellipse about the room's centre, looking outwards at the walls and a
// little ahead of its motion, with a small yaw wobble on top: every wall is seen in turn, and at
// each turn to a new wall most of the view is unmapped. The angle round the ellipse grows
// uniformly; the wobble is a sinusoid of seeded phase and frequency, and the seed also draws the
// start angle.
struct orbit_options {
    double semi_axis_x = 1.0;      // m, along the room's length
    double semi_axis_y = 0.8;      // m, along its width
    double laps = 1.3;             // turns round the ellipse
    double look_ahead_deg = 15.0;  // view direction ahead of the outward normal
    double wobble_deg = 2.5;       // yaw wobble amplitude
    double fps = 30.0;             // frame rate the wobble frequency refers to
    std::uint32_t seed = 1;
};

// The frame count that turns the view about 0.6 degrees a frame.
unsigned default_orbit_frames(const orbit_options& options);

// Camera-to-world poses of frames 0 ... num_frames - 1; throws std::invalid_argument for fewer
// than two frames, non-positive axes or laps, or an ellipse that does not fit in the room.
std::vector<Eigen::Matrix4d> make_orbit_path(const orbit_options& options, unsigned num_frames,
                                             const room_options& room);

}  // namespace tools
}  // namespace kestrel

#endif  // KESTREL_TOOLS_ORBIT_PATH_H
