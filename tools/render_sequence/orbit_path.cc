/*
 * Computes one camera-to-world pose per frame for a camera that circles the room's centre while
 * facing outwards. The seed first fixes three random values, then each pose follows directly from
 * its frame index, so no error builds up along the path. The ellipse angle depends on progress
 * through the path but the wobble on time in seconds, so more frames slow the orbit without
 * slowing the wobble.
 */
#include "tools/render_sequence/orbit_path.h"

#include <cmath>
#include <random>
#include <stdexcept>

#include <Eigen/Geometry>

#include "tools/render_sequence/camera_path.h"

namespace kestrel {
namespace tools {
namespace {

constexpr double kDegree = M_PI / 180.0;

// The view turns a full circle per lap; this is its mean rate.
constexpr double kDegreesPerFrame = 0.6;

}  // namespace

unsigned default_orbit_frames(const orbit_options& options) {
    // The default 1.3 laps give 1.3 * 360 / 0.6 = 780 frames.
    return static_cast<unsigned>(std::lround(options.laps * 360.0 / kDegreesPerFrame));
}

std::vector<Eigen::Matrix4d> make_orbit_path(const orbit_options& options,
                                             const unsigned num_frames, const room_options& room) {
    if (num_frames < 2) {
        throw std::invalid_argument("a camera path needs at least two frames");
    }
    if (!(options.semi_axis_x > 0.0) || !(options.semi_axis_y > 0.0) || !(options.laps > 0.0) ||
        !(options.fps > 0.0)) {
        throw std::invalid_argument("the orbit's axes, laps and frame rate must be positive");
    }
    // The semi-axes are doubled to compare full extents; an ellipse that just touches a wall is
    // refused too.
    if (2.0 * options.semi_axis_x >= room.length || 2.0 * options.semi_axis_y >= room.width) {
        throw std::invalid_argument("the orbit does not fit in the room");
    }
    std::mt19937 engine(options.seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // The order of the three draws is part of what a seed means: swapping them changes every
    // seeded path.
    const double start_angle = 2.0 * M_PI * unit(engine);
    const double wobble_hz = 0.2 + 0.2 * unit(engine);
    const double wobble_phase = 2.0 * M_PI * unit(engine);

    const Eigen::Vector3d centre(0.5 * room.length, 0.5 * room.width, 0.0);
    const double eye_height = std::min(1.5, 0.5 * room.height);
    std::vector<Eigen::Matrix4d> poses;
    poses.reserve(num_frames);
    for (unsigned i = 0; i < num_frames; ++i) {
        // Dividing by num_frames - 1 puts the last frame exactly at u = 1, and is why one frame is
        // not enough.
        const double u = static_cast<double>(i) / static_cast<double>(num_frames - 1);
        const double t = i / options.fps;
        const double a = start_angle + 2.0 * M_PI * options.laps * u;
        const Eigen::Vector3d eye(centre.x() + options.semi_axis_x * std::cos(a),
                                  centre.y() + options.semi_axis_y * std::sin(a), eye_height);
        // Counter-clockwise motion: ahead of the outward direction a is a larger angle.
        const double yaw =
            a + options.look_ahead_deg * kDegree +
            options.wobble_deg * kDegree * std::sin(2.0 * M_PI * wobble_hz * t + wobble_phase);
        const Eigen::Vector3d view(std::cos(yaw), std::sin(yaw), -0.05);
        poses.push_back(look_at(eye, eye + view));
    }
    return poses;
}

}  // namespace tools
}  // namespace kestrel
