#ifndef KESTREL_TESTS_SUPPORT_SYNTHETIC_SCENE_H
#define KESTREL_TESTS_SUPPORT_SYNTHETIC_SCENE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include "tools/render_sequence/camera_path.h"
#include "tools/render_sequence/pinhole_camera.h"
#include "tools/render_sequence/renderer.h"
#include "tools/render_sequence/scene.h"

namespace kestrel {
namespace testing {

// The truth of one scene point seen in one image.
struct synthetic_observation {
    std::size_t point = 0;  // index into the points observed
    Eigen::Vector2d pixel;  // distorted image position
    double depth = 0.0;     // z in camera coordinates
};

// A synthetic camera in a textured room with exact truth, for unit and integration tests:
// camera poses along the standard paths, rendered frames with depth, world points on the
// room's surfaces and their visible projections. The project's frames with their truth come
// from synthetic_frame.h; keyframes and landmarks of known position are made from those.
// training_images() are views of distinct places, for example to train a vocabulary like the
// tiny one of tiny_vocabulary.h on the scene that the tests then recognise.
class synthetic_scene {
public:
    explicit synthetic_scene(const tools::room_options& room = tools::room_options{},
                             const tools::pinhole_camera& camera = tools::pinhole_camera{});

    // The default room and camera, built once per test program (building takes a fraction of a
    // second).
    static const synthetic_scene& shared();

    const tools::pinhole_camera& camera() const { return view_->camera(); }
    const tools::scene& world() const { return view_->world(); }
    const tools::renderer& view() const { return *view_; }
    const tools::room_options& room() const { return room_; }

    // Camera-to-world poses of a standard path (0 frames: the path's default count).
    std::vector<Eigen::Matrix4d> path(tools::path_kind kind, unsigned num_frames = 0) const;

    cv::Mat render(const Eigen::Matrix4d& cam_to_world, cv::Mat* depth = nullptr) const;
    cv::Mat render_gray(const Eigen::Matrix4d& cam_to_world, cv::Mat* depth = nullptr) const;

    // Points of the scene's surfaces seen through random pixels of the camera at the pose.
    std::vector<Eigen::Vector3d> sample_points(const Eigen::Matrix4d& cam_to_world,
                                               std::size_t count, std::uint32_t seed) const;

    // The projections of the points that the camera at the pose sees: in front, inside the
    // image and not hidden by a nearer surface.
    std::vector<synthetic_observation> observe(const Eigen::Matrix4d& cam_to_world,
                                               const std::vector<Eigen::Vector3d>& points) const;

    // The configuration file of the programs for this camera.
    std::string config_yaml() const;

    // Grey images of places spread over the loop path, for building a vocabulary.
    std::vector<cv::Mat> training_images(std::size_t count) const;

private:
    tools::room_options room_;
    std::unique_ptr<tools::renderer> view_;
};

// The world-to-camera pose of a camera-to-world pose.
Eigen::Matrix4d to_cam_pose(const Eigen::Matrix4d& cam_to_world);

}  // namespace testing
}  // namespace kestrel

#endif  // KESTREL_TESTS_SUPPORT_SYNTHETIC_SCENE_H
