#include "tools/render_sequence/handheld_path.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

#include <Eigen/Geometry>

#include "tools/render_sequence/camera_path.h"
#include "tools/render_sequence/random_sway.h"

namespace kestrel {
namespace tools {
namespace {

constexpr double kDegree = M_PI / 180.0;

// Sway amplitudes at full strength: position (m), viewing direction (rad), pace (fraction of
// the mean pace).
constexpr double kPositionSway = 0.06;
constexpr double kAngleSway = 6.0 * kDegree;
constexpr double kPaceSway = 0.35;

struct sway_set {
    sway_set(std::mt19937& engine, const double duration, const bool periodic)
        : x(engine, duration, periodic),
          y(engine, duration, periodic),
          z(engine, duration, periodic),
          yaw(engine, duration, periodic),
          pitch(engine, duration, periodic),
          roll(engine, duration, periodic),
          pace(engine, duration, periodic) {}
    random_sway x, y, z, yaw, pitch, roll, pace;
};

// Round the ellipse of the loop path looking outwards, or along the room's long axis half-way
// across, looking at the wall y = width and slightly ahead, so that every part of the wall is
// seen during one stretch of the walk only.
base_motion room_motion(const bool loop, const room_options& room) {
    const Eigen::Vector3d centre(0.5 * room.length, 0.5 * room.width, 0.5 * room.height);
    const double eye_height = std::min(1.5, 0.5 * room.height);
    return [=](const double u, Eigen::Vector3d& eye, Eigen::Vector3d& view) {
        if (loop) {
            const double a = 2.0 * M_PI * u;
            eye = Eigen::Vector3d(centre.x() + 0.19 * room.length * std::cos(a),
                                  centre.y() + 0.17 * room.width * std::sin(a), eye_height);
            view = Eigen::Vector3d(std::cos(a + 0.25), std::sin(a + 0.25), -0.05);
        } else {
            eye = Eigen::Vector3d((0.15 + 0.7 * u) * room.length, centre.y(), eye_height);
            view = Eigen::Vector3d(0.3, 1.0, -0.05);
        }
    };
}

// The pose at time t with the sway scaled by `strength` in [0, 1].
Eigen::Matrix4d pose_at(const double t, const double duration, const sway_set& sway,
                        const double strength, const bool loop, const base_motion& base) {
    // Progress along the base motion, in [0, 1]: the mean pace plus a bounded variation whose
    // derivative stays below the mean (so the camera never goes backwards), zero at both ends
    // of a loop.
    const double pace_scale = strength * kPaceSway / std::max(1.0, sway.pace.bound());
    double u = t / duration + pace_scale * sway.pace.integral(t) / duration;
    if (!loop) {
        u = std::clamp(u, 0.0, 1.0);
    }
    Eigen::Vector3d eye;
    Eigen::Vector3d view;
    base(u, eye, view);
    eye += strength * kPositionSway * Eigen::Vector3d(sway.x(t), sway.y(t), sway.z(t));
    Eigen::Matrix4d pose = look_at(eye, eye + view);
    const Eigen::Matrix3d wobble =
        (Eigen::AngleAxisd(strength * kAngleSway * sway.yaw(t), Eigen::Vector3d::UnitY()) *
         Eigen::AngleAxisd(strength * kAngleSway * sway.pitch(t), Eigen::Vector3d::UnitX()) *
         Eigen::AngleAxisd(strength * kAngleSway * sway.roll(t), Eigen::Vector3d::UnitZ()))
            .toRotationMatrix();
    pose.block<3, 3>(0, 0) = pose.block<3, 3>(0, 0) * wobble;
    return pose;
}

}  // namespace

unsigned default_handheld_frames(const bool loop) { return loop ? 450 : 360; }

path_rates max_path_rates(const std::vector<Eigen::Matrix4d>& poses, const double fps) {
    path_rates rates;
    for (std::size_t i = 1; i < poses.size(); ++i) {
        const double distance =
            (poses[i].block<3, 1>(0, 3) - poses[i - 1].block<3, 1>(0, 3)).norm();
        const Eigen::Matrix3d relative =
            poses[i - 1].block<3, 3>(0, 0).transpose() * poses[i].block<3, 3>(0, 0);
        const double angle = Eigen::AngleAxisd(relative).angle();
        rates.speed = std::max(rates.speed, distance * fps);
        rates.rotation_rate = std::max(rates.rotation_rate, angle * fps / kDegree);
    }
    return rates;
}

std::vector<Eigen::Matrix4d> make_handheld_path(const handheld_options& options,
                                                const unsigned num_frames,
                                                const room_options& room) {
    return make_handheld_path(options, num_frames, room_motion(options.loop, room));
}

std::vector<Eigen::Matrix4d> make_handheld_path(const handheld_options& options,
                                                const unsigned num_frames,
                                                const base_motion& base) {
    if (num_frames < 2) {
        throw std::invalid_argument("a camera path needs at least two frames");
    }
    if (!(options.fps > 0.0) || !(options.max_speed > 0.0) || !(options.max_rotation_rate > 0.0)) {
        throw std::invalid_argument("the frame rate and the hand-held limits must be positive");
    }
    const double duration = (num_frames - 1) / options.fps;
    std::mt19937 engine(options.seed);
    const sway_set sway(engine, duration, options.loop);

    // Full sway first; damp it until the path keeps to the limits, down to no sway at all.
    for (double strength = 1.0;; strength = strength > 0.05 ? 0.8 * strength : 0.0) {
        std::vector<Eigen::Matrix4d> poses;
        poses.reserve(num_frames);
        for (unsigned i = 0; i < num_frames; ++i) {
            poses.push_back(pose_at(duration * i / (num_frames - 1), duration, sway, strength,
                                    options.loop, base));
        }
        const path_rates rates = max_path_rates(poses, options.fps);
        if (rates.speed <= options.max_speed && rates.rotation_rate <= options.max_rotation_rate) {
            return poses;
        }
        if (strength == 0.0) {
            throw std::invalid_argument(
                "the hand-held path needs more frames to keep to the speed and rotation-rate "
                "limits");
        }
    }
}

}  // namespace tools
}  // namespace kestrel
