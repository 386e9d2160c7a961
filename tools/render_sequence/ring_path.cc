/*
 * Builds camera poses that go 1.2 times round the ring while facing the block, either on a steady
 * orbit or with handheld motion. Both the frame count and the poses come from the same track, and
 * the whole path is generated before it is cut to the requested length, so a shorter request
 * yields the same leading poses.
 */
#include "tools/render_sequence/ring_path.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "tools/render_sequence/camera_path.h"
#include "tools/render_sequence/ring_track.h"

namespace kestrel {
namespace tools {

namespace {

constexpr double kOrbitDistance = 1.2;  // m from the block
constexpr double kPace = 0.5;           // m/s
// The z component of the view direction; z points up, so the camera looks slightly down.
constexpr double kPitch = -0.05;
// Past the start the camera goes on round the ring for this share of it, so that it sees the
// whole of its first views again.
constexpr double kRevisit = 0.2;

bool is_orbit(const std::string& name) { return name == "ring-orbit"; }

ring_track track_of(const std::string& name, const ring_options& ring) {
    if (!is_ring_path(name)) {
        throw std::invalid_argument("unknown ring path: " + name);
    }
    // The cap keeps the orbit inside narrow corridors: a width of 1 m gives 0.6 m, while from 2 m
    // on the distance is 1.2 m.
    return ring_track(ring, is_orbit(name) ? std::min(kOrbitDistance, 0.6 * ring.corridor_width)
                                           : 0.5 * ring.corridor_width);
}

double eye_height(const ring_options& ring) { return std::min(1.25, 0.5 * ring.height); }

}  // namespace

bool is_ring_path(const std::string& name) { return is_orbit(name) || name == "ring-handheld"; }

unsigned default_ring_frames(const std::string& name, const ring_options& ring,
                             const handheld_options& handheld) {
    const double seconds = (1.0 + kRevisit) * track_of(name, ring).length() / kPace;
    // The extra frame counts both ends: a 12 m track takes 1.2 * 12 / 0.5 = 28.8 s, which at 30
    // fps is 864 steps and 865 frames.
    return static_cast<unsigned>(std::lround(seconds * handheld.fps)) + 1;
}

std::vector<Eigen::Matrix4d> make_ring_path(const std::string& name, const unsigned num_frames,
                                            const ring_options& ring,
                                            const handheld_options& handheld) {
    const ring_track track = track_of(name, ring);
    const unsigned path_frames = default_ring_frames(name, ring, handheld);
    if (path_frames < num_frames) {
        throw std::invalid_argument("the ring path " + name + " has " +
                                    std::to_string(path_frames) + " frames");
    }
    const double height = eye_height(ring);

    std::vector<Eigen::Matrix4d> poses;
    if (is_orbit(name)) {
        for (unsigned i = 0; i < path_frames; ++i) {
            // Counts laps, from 0 to 1.2. Dividing by path_frames rather than num_frames keeps the
            // pace independent of the request.
            const double u = (1.0 + kRevisit) * i / (path_frames - 1);
            const ring_track::place place = track.at(u * track.length());
            // Three full 5 cm waves per lap, so the height at u + 1 equals that at u and the
            // revisited views match.
            const Eigen::Vector3d eye(place.position.x(), place.position.y(),
                                      height + 0.05 * std::sin(6.0 * M_PI * u));
            const Eigen::Vector3d view(-place.outwards.x(), -place.outwards.y(), kPitch);
            poses.push_back(look_at(eye, eye + view));
        }
    } else {
        // An open walk in the sense of handheld_path.h: it goes on past the start, so its sway
        // need not repeat.
        handheld_options walk = handheld;
        walk.loop = false;
        poses = make_handheld_path(
            walk, path_frames, [&](const double u, Eigen::Vector3d& eye, Eigen::Vector3d& view) {
                const ring_track::place place = track.at((1.0 + kRevisit) * u * track.length());
                eye = Eigen::Vector3d(place.position.x(), place.position.y(), height);
                view = Eigen::Vector3d(-place.outwards.x(), -place.outwards.y(), kPitch);
            });
    }
    // The check above rules out more frames than the path has, so this only cuts the tail.
    if (0 < num_frames) {
        poses.resize(num_frames);
    }
    return poses;
}

}  // namespace tools
}  // namespace kestrel
