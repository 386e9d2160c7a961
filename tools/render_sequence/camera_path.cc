/*
 * Generates the camera poses of a synthetic sequence as a pure function of path kind, frame count
 * and room size. For each frame a phase from 0 to 1 determines an eye point and a viewing
 * direction, and look_at turns these into a camera-to-world matrix. There is no randomness, so
 * equal arguments give equal paths.
 */
#include "tools/render_sequence/camera_path.h"

#include <cmath>
#include <stdexcept>

#include <Eigen/Geometry>

namespace kestrel {
namespace tools {

path_kind parse_path_kind(const std::string& name) {
    if (name == "loop") {
        return path_kind::loop;
    }
    if (name == "forward") {
        return path_kind::forward;
    }
    if (name == "sideways") {
        return path_kind::sideways;
    }
    if (name == "rotation") {
        return path_kind::rotation;
    }
    throw std::invalid_argument("unknown camera path: " + name);
}

unsigned default_num_frames(path_kind kind) { return kind == path_kind::loop ? 900 : 300; }

// For a view along +x with up = +z, right is -y and down is -z. Eye and target must differ and the
// view must not be parallel to up, otherwise a cross product vanishes and the columns form no
// rotation.
Eigen::Matrix4d look_at(const Eigen::Vector3d& eye, const Eigen::Vector3d& target,
                        const Eigen::Vector3d& up) {
    const Eigen::Vector3d forward = (target - eye).normalized();
    const Eigen::Vector3d right = forward.cross(up).normalized();
    // Already of unit length, as forward and right are perpendicular unit vectors.
    const Eigen::Vector3d down = forward.cross(right);
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose.block<3, 1>(0, 0) = right;
    pose.block<3, 1>(0, 1) = down;
    pose.block<3, 1>(0, 2) = forward;
    pose.block<3, 1>(0, 3) = eye;
    return pose;
}

std::vector<Eigen::Matrix4d> make_camera_path(path_kind kind, unsigned num_frames,
                                              const room_options& room) {
    // One frame would divide by zero in the phase below.
    if (num_frames < 2) {
        throw std::invalid_argument("a camera path needs at least two frames");
    }
    const Eigen::Vector3d centre(0.5 * room.length, 0.5 * room.width, 0.5 * room.height);
    // Half the height in low rooms: 1.2 m for a height of 2.4 m.
    const double eye_height = std::min(1.5, 0.5 * room.height);
    std::vector<Eigen::Matrix4d> poses;
    poses.reserve(num_frames);
    for (unsigned i = 0; i < num_frames; ++i) {
        // Phase in [0, 1], reaching 1 at the last frame.
        const double u = static_cast<double>(i) / static_cast<double>(num_frames - 1);
        // One full turn over the path. The terms below use whole multiples of a, so they return to
        // their starting values at the last frame, which closes the loop.
        const double a = 2.0 * M_PI * u;
        switch (kind) {
            case path_kind::loop: {
                // Distances to the walls stay between about 1.8 and 2.6 m in the default room.
                const Eigen::Vector3d eye(centre.x() + 0.19 * room.length * std::cos(a),
                                          centre.y() + 0.17 * room.width * std::sin(a),
                                          eye_height + 0.08 * std::sin(3.0 * a));
                // The 0.25 rad turn the view about 14 degrees ahead of the outward direction.
                const Eigen::Vector3d outwards(std::cos(a + 0.25), std::sin(a + 0.25),
                                               -0.05 + 0.04 * std::sin(2.0 * a));
                poses.push_back(look_at(eye, eye + outwards));
                break;
            }
            case path_kind::forward: {
                // Runs from 20 % to 80 % of the room's length.
                const Eigen::Vector3d eye(0.2 * room.length + 0.6 * room.length * u,
                                          centre.y() + 0.3 * std::sin(a),
                                          eye_height + 0.05 * std::sin(2.0 * a));
                const Eigen::Vector3d ahead(1.0, 0.15 * std::sin(a + 0.5), -0.04);
                poses.push_back(look_at(eye, eye + ahead));
                break;
            }
            case path_kind::sideways: {
                // Moves 3 m along x, centred in the room, facing the wall at y = width from 2.5 m,
                // or from 60 % of the width if less: 2.4 m in a room 4 m wide.
                const Eigen::Vector3d eye(centre.x() - 1.5 + 3.0 * u,
                                          room.width - std::min(2.5, 0.6 * room.width), eye_height);
                poses.push_back(look_at(eye, eye + Eigen::Vector3d(0.0, 1.0, -0.03)));
                break;
            }
            case path_kind::rotation: {
                const Eigen::Vector3d eye(centre.x(), centre.y(), eye_height);
                // Swings up to 0.6 rad (about 34 degrees) to either side of +x and ends where it
                // began.
                const double yaw = 0.6 * std::sin(a);
                const double pitch = 0.08 * std::sin(2.0 * a);
                const Eigen::Vector3d view(std::cos(yaw) * std::cos(pitch),
                                           std::sin(yaw) * std::cos(pitch), std::sin(pitch));
                poses.push_back(look_at(eye, eye + view));
                break;
            }
        }
    }
    return poses;
}

}  // namespace tools
}  // namespace kestrel
