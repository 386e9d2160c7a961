// The configuration written for a synthetic sequence builds the programs' camera, and that
// camera agrees with the renderer's about where scene points appear.

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "kestrel/camera/perspective.h"
#include "kestrel/config.h"
#include "tests/support/synthetic_scene.h"

namespace kestrel {
namespace tools {
namespace {

// The initialisers below are positional and k3 comes last, after p1 and p2. The tangential case
// therefore reads k1 = -0.1, k2 = 0, p1 = 0.001, p2 = -0.002, k3 = 0.01.
struct distortion_case {
    const char* name;
    double k1, k2, p1, p2, k3;
};

class SyntheticConfiguration : public ::testing::TestWithParam<distortion_case> {};

TEST_P(SyntheticConfiguration, CameraProjectsAndUndistortsLikeTheRenderer) {
    const auto& c = GetParam();
    // Only the five coefficients vary between cases; image size, frame rate and the rest stay at
    // the defaults, which the expectations on the parsed camera repeat.
    pinhole_camera synthetic;
    synthetic.k1 = c.k1;
    synthetic.k2 = c.k2;
    synthetic.p1 = c.p1;
    synthetic.p2 = c.p2;
    synthetic.k3 = c.k3;
    const config cfg(YAML::Load(camera_config_yaml(synthetic, "synthetic")), "config.yaml");
    // The cast gives null if the configuration built another camera model, and the assertion stops
    // the test before the pointer is used. The pointer is borrowed from cfg, which has to outlive
    // it.
    const auto* camera = dynamic_cast<const camera::perspective*>(cfg.camera.get());
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->setup_type, camera::setup_type::Monocular);
    EXPECT_EQ(camera->color_order, camera::color_order::BGR);
    EXPECT_EQ(camera->cols, 640u);
    EXPECT_EQ(camera->rows, 480u);
    EXPECT_DOUBLE_EQ(camera->fps, 30.0);
    EXPECT_EQ(cfg.orb_params.max_num_keypoints, 1000u);

    // Points of the room seen from the loop: the renderer's distorted pixel, undistorted by
    // the programs' camera, is the programs' reprojection of the point.
    const auto& scene = testing::synthetic_scene::shared();
    const Eigen::Matrix4d cam_to_world = scene.path(path_kind::loop)[200];
    const Eigen::Matrix4d cam_pose = testing::to_cam_pose(cam_to_world);
    const auto points = scene.sample_points(cam_to_world, 100, 11);
    // Guards the loop below, which would pass without checking anything if no points came back.
    ASSERT_GT(points.size(), 90u);
    for (const auto& point : points) {
        // The renderer's project takes a point in camera coordinates, so the world point is
        // transformed here; reproject_to_image gets the world point together with the rotation and
        // translation.
        const Eigen::Vector3d p = cam_pose.block<3, 3>(0, 0) * point + cam_pose.block<3, 1>(0, 3);
        const Eigen::Vector2d distorted = synthetic.project(p);
        Eigen::Vector2d ideal;
        float x_right = 0.0f;
        camera->reproject_to_image(cam_pose.block<3, 3>(0, 0), cam_pose.block<3, 1>(0, 3), point,
                                   ideal, x_right);
        const cv::KeyPoint undistorted = camera->undistort_keypoint(cv::KeyPoint(
            static_cast<float>(distorted.x()), static_cast<float>(distorted.y()), 1.0f));
        EXPECT_NEAR(undistorted.pt.x, ideal.x(), 0.05) << c.name;
        EXPECT_NEAR(undistorted.pt.y, ideal.y(), 0.05) << c.name;
    }
}

// GoogleTest builds test names from the returned string, so each case name has to be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Cameras, SyntheticConfiguration,
                         ::testing::Values(distortion_case{"pinhole", 0, 0, 0, 0, 0},
                                           distortion_case{"radial", -0.2, 0.05, 0, 0, 0},
                                           distortion_case{"tangential", -0.1, 0.0, 0.001, -0.002,
                                                           0.01}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tools
}  // namespace kestrel
