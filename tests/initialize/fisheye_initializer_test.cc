/*
 * Runs the perspective initialiser on two views seen through a distorting fisheye lens and checks
 * that the known motion comes back. Keypoints of a synthetic pinhole scene are pushed through the
 * lens, then undistorted and turned into bearings by the camera model. The camera shares the
 * scene's intrinsics, so undistorted keypoints should land on the pinhole ones. Frames keep a raw
 * pointer to the camera, which has to outlive them.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Geometry>
#include <opencv2/calib3d.hpp>

#include "kestrel/camera/fisheye.h"
#include "kestrel/data/frame.h"
#include "kestrel/initialize/perspective.h"
#include "tests/support/two_view_scene.h"

namespace kestrel {
namespace {

// The scene's pinhole intrinsics with a fisheye lens in front.
camera::fisheye make_fisheye_camera() {
    return camera::fisheye("fish", camera::setup_type::Monocular, camera::color_order::Gray,
                           testing::scene_cols, testing::scene_rows, 30.0, 500.0, 500.0, 320.0,
                           240.0, 0.08, -0.02, 0.004, -0.001);
}

// The frame a fisheye camera gives of the scene's pinhole keypoints: the keypoints are distorted
// by the lens and then undistorted and converted to bearings by the camera, as a frame does.
data::frame make_fisheye_frame(camera::fisheye& camera, const std::vector<cv::KeyPoint>& pinhole) {
    std::vector<cv::Point2f> normalised;
    for (const auto& keypt : pinhole) {
        // distortPoints expects normalised coordinates, so the intrinsics are removed first: x =
        // 420 becomes (420 - 320) / 500 = 0.2. These numbers repeat those of make_fisheye_camera
        // and must change with them.
        normalised.emplace_back((keypt.pt.x - 320.0f) / 500.0f, (keypt.pt.y - 240.0f) / 500.0f);
    }
    std::vector<cv::Point2f> distorted;
    cv::fisheye::distortPoints(normalised, distorted, camera.camera_matrix_cv,
                               camera.distortion_cv);

    data::frame frm;
    frm.camera = &camera;
    frm.n_keypts = static_cast<unsigned int>(pinhole.size());
    for (std::size_t i = 0; i < pinhole.size(); ++i) {
        cv::KeyPoint keypt = pinhole[i];
        keypt.pt = distorted[i];
        frm.keypts.push_back(keypt);
    }
    // The bearings are computed from undist_keypts, so undistortion has to come first.
    camera.undistort_keypoints(frm.keypts, frm.undist_keypts);
    camera.convert_keypoints_to_bearings(frm.undist_keypts, frm.bearings);
    return frm;
}

TEST(fisheye_initializer, the_perspective_initializer_recovers_the_motion_of_a_fisheye_camera) {
    const Eigen::Matrix3d true_matrix = testing::scene_camera_matrix();
    camera::fisheye camera = make_fisheye_camera();
    EXPECT_EQ(initialize::perspective::lookup_camera_matrix(&camera), true_matrix);

    testing::scene_options options;
    options.rot_21 = testing::make_rotation(Eigen::Vector3d(0.1, 1.0, 0.0), 5.0);
    options.trans_21 = Eigen::Vector3d(-0.6, 0.05, 0.1);
    const auto scene = testing::make_two_view_scene(options);
    const auto ref = make_fisheye_frame(camera, scene.keypts_1);
    const auto cur = make_fisheye_frame(camera, scene.keypts_2);
    // The lens moved the keypoints, and undistortion brings them back.
    EXPECT_GT(cv::norm(ref.keypts.front().pt - scene.keypts_1.front().pt), 0.5);
    EXPECT_LT(cv::norm(ref.undist_keypts.front().pt - scene.keypts_1.front().pt), 0.01);

    std::vector<int> matches(scene.keypts_1.size());
    for (unsigned int i = 0; i < matches.size(); ++i) {
        matches[i] = static_cast<int>(i);
    }
    initialize::perspective initializer(ref, 100, 50, 1.0f, 4.0f);
    ASSERT_TRUE(initializer.initialize(cur, matches));
    // The transposed estimate times the true rotation is what remains between them; it is the
    // identity, with angle 0, when they agree.
    const double rotation_error =
        Eigen::AngleAxisd(initializer.get_relative_rotation().transpose() * scene.rot_21).angle();
    EXPECT_LT(rotation_error * 180.0 / M_PI, 0.5);
    // Two views fix the translation only up to scale, so directions are compared; a cosine above
    // about 0.9986 means less than 3 degrees apart.
    const double translation_cos =
        initializer.get_relative_translation().normalized().dot(scene.trans_21.normalized());
    EXPECT_GT(translation_cos, std::cos(3.0 * M_PI / 180.0));
}

}  // namespace
}  // namespace kestrel
