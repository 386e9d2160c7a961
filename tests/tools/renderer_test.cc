/*
 * Holds rendered images against what can be worked out without them: projected chessboard corners,
 * depths of sampled points, plain wall colours and the statistics of the added noise. The
 * chessboard cases build their own scene, and the expected corners come from the same constants as
 * the board, so the two have to change together. The remaining tests use the shared synthetic
 * scene, rooms of their own or a flat image. Where a seed is involved, the same input is processed
 * twice and the pixels must be equal.
 */
#include "tools/render_sequence/renderer.h"

#include <cmath>
#include <memory>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tests/support/command_runner.h"
#include "tests/support/synthetic_scene.h"
#include "tools/render_sequence/camera_path.h"

namespace kestrel {
namespace tools {
namespace {

// A chessboard of 9 x 7 squares of 40 texels with a white margin of 40 texels, on a plane of
// 1.76 x 1.44 m (4 mm per texel).
constexpr int square = 40;
// Inner corners are the points where four squares meet, one fewer than the squares in either
// direction: 8 x 6 for 9 x 7.
constexpr int inner_cols = 8;
constexpr int inner_rows = 6;
constexpr double texel = 0.004;

std::shared_ptr<const scene> chessboard_scene() {
    // Rows come first here, 360 by 440 texels, while cv::Rect below takes x first. The white
    // margin is one square wide on each side; the corner detector needs it to separate the outer
    // black squares from the background.
    cv::Mat board(square * 9, square * 11, CV_8UC3, cv::Scalar::all(255));
    for (int r = 0; r < 7; ++r) {
        for (int c = 0; c < 9; ++c) {
            if ((r + c) % 2 == 0) {
                board(cv::Rect(square * (c + 1), square * (r + 1), square, square))
                    .setTo(cv::Scalar::all(0));
            }
        }
    }
    auto world = std::make_shared<scene>();
    // The origin is minus half of 1.76 x 1.44 m, which centres the board on the world origin in
    // the plane z = 0.
    world->add_plane({Eigen::Vector3d(-0.88, -0.72, 0.0), Eigen::Vector3d::UnitX(),
                      Eigen::Vector3d::UnitY(), board.cols * texel, board.rows * texel,
                      std::make_shared<texture>(board)});
    return world;
}

// The world positions of the inner corners: texel edges at multiples of the square size.
std::vector<Eigen::Vector3d> chessboard_corners() {
    std::vector<Eigen::Vector3d> corners;
    for (int r = 0; r < inner_rows; ++r) {
        for (int c = 0; c < inner_cols; ++c) {
            // The 2 skips the margin and the first square. Corner (0, 0) lies at x = -0.88 + 2 *
            // 0.16 = -0.56 and y = -0.72 + 0.32 = -0.40.
            corners.emplace_back(-0.88 + (c + 2) * square * texel, -0.72 + (r + 2) * square * texel,
                                 0.0);
        }
    }
    return corners;
}

struct view_case {
    const char* name;
    Eigen::Vector3d eye;
    double k1;
    double k2;
};

class ChessboardProjection : public ::testing::TestWithParam<view_case> {};

// The renderer's image of a scene point lies where the pinhole (and distortion) model projects
// it: chessboard corners found in the rendered image against their projections.
TEST_P(ChessboardProjection, CornersLandOnTheirProjections) {
    const view_case& c = GetParam();
    pinhole_camera camera;
    camera.k1 = c.k1;
    camera.k2 = c.k2;
    const renderer view(chessboard_scene(), camera);
    // With -y as the up direction and the eye at negative z, world x points right and world y down
    // in the image, just as the columns and rows of the board do.
    const Eigen::Matrix4d cam_to_world =
        look_at(c.eye, Eigen::Vector3d(0.05, -0.03, 0.0), -Eigen::Vector3d::UnitY());
    cv::Mat gray;
    cv::cvtColor(view.render(cam_to_world), gray, cv::COLOR_BGR2GRAY);

    std::vector<cv::Point2f> found;
    ASSERT_TRUE(cv::findChessboardCorners(gray, cv::Size(inner_cols, inner_rows), found,
                                          cv::CALIB_CB_ADAPTIVE_THRESH));
    // The half-width of 7 gives a window of 15 x 15 pixels. At a focal length of 500 pixels, the
    // farthest view shows a square as about 0.16 * 500 / 4.5 = 18 pixels, so neighbouring corners
    // stay outside it.
    cv::cornerSubPix(gray, found, cv::Size(7, 7), cv::Size(-1, -1),
                     cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-4));

    const Eigen::Matrix4d cam_pose = testing::to_cam_pose(cam_to_world);
    double worst = 0.0;
    for (const auto& corner : chessboard_corners()) {
        const Eigen::Vector3d p = cam_pose.block<3, 3>(0, 0) * corner + cam_pose.block<3, 1>(0, 3);
        const Eigen::Vector2d projected = camera.project(p);
        // Compared with the nearest detection and not by index, because the detector may list the
        // corners from the opposite end of the board.
        double nearest = 1e9;
        for (const auto& f : found) {
            nearest = std::min(nearest, std::hypot(f.x - projected.x(), f.y - projected.y()));
        }
        worst = std::max(worst, nearest);
    }
    EXPECT_LT(worst, 0.5) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Views, ChessboardProjection,
    ::testing::Values(view_case{"head_on", {0.0, 0.0, -2.0}, 0.0, 0.0},
                      view_case{"oblique", {0.9, 0.4, -1.8}, 0.0, 0.0},
                      view_case{"far_and_minified", {-0.5, 0.3, -4.5}, 0.0, 0.0},
                      view_case{"radial_distortion", {0.6, -0.3, -2.0}, -0.25, 0.08}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Renderer, DepthIsTheCameraZOfTheSurface) {
    const auto& synthetic = testing::synthetic_scene::shared();
    const Eigen::Matrix4d cam_to_world = synthetic.path(path_kind::loop)[100];
    cv::Mat depth;
    synthetic.render(cam_to_world, &depth);
    const auto points = synthetic.sample_points(cam_to_world, 200, 3);
    const auto observations = synthetic.observe(cam_to_world, points);
    ASSERT_GT(observations.size(), 150u);
    int agree = 0;
    for (const auto& o : observations) {
        // Rounded to the nearest pixel, whose centre has integer coordinates; the row, y, comes
        // first.
        const float z = depth.at<float>(static_cast<int>(std::lround(o.pixel.y())),
                                        static_cast<int>(std::lround(o.pixel.x())));
        // The tolerance is relative: 2 cm for a surface 2 m away.
        agree += std::abs(z - o.depth) < 0.01 * o.depth;
    }
    // Only pixels next to a depth edge may differ.
    EXPECT_GT(agree, static_cast<int>(0.95 * observations.size()));
}

TEST(Renderer, DeterministicForASeedAndDifferentAcrossSeeds) {
    room_options small;
    small.texel_size = 0.02;
    const auto pose = make_camera_path(path_kind::sideways, 10, small)[4];
    const testing::synthetic_scene first(small);
    const testing::synthetic_scene again(small);
    small.seed = 2;
    const testing::synthetic_scene other(small);
    EXPECT_EQ(cv::norm(first.render(pose), again.render(pose), cv::NORM_INF), 0.0);
    // The L1 norm sums over pixels and channels, so the bound means a difference of 10 grey levels
    // a pixel, taken over its three channels together.
    EXPECT_GT(cv::norm(first.render(pose), other.render(pose), cv::NORM_L1), 10.0 * 640 * 480);
}

TEST(Renderer, RoomTakesItsTexturesFromImageFilesInTurn) {
    const testing::temporary_directory directory;
    const std::string red = directory.path() + "/red.png";
    const std::string blue = directory.path() + "/blue.png";
    ASSERT_TRUE(cv::imwrite(red, cv::Mat(50, 80, CV_8UC3, cv::Scalar(0, 0, 250))));
    ASSERT_TRUE(cv::imwrite(blue, cv::Mat(50, 80, CV_8UC3, cv::Scalar(250, 0, 0))));
    room_options room;
    // Without boxes nothing stands between the eye and the walls.
    room.boxes = false;
    room.texture_files = {red, blue};
    const testing::synthetic_scene synthetic(room);
    // Walls in turn: y = 0 red, x = length blue, y = width red, x = 0 blue.
    const Eigen::Vector3d eye(4.0, 3.0, 1.5);
    // Row 240 and column 320 are next to the principal point, where the target of look_at appears.
    // The textures have a single colour, so filtering cannot change the value and exact equality
    // holds.
    const auto centre_colour = [&](const Eigen::Vector3d& target) {
        return synthetic.render(look_at(eye, target)).at<cv::Vec3b>(240, 320);
    };
    EXPECT_EQ(centre_colour({4.0, 0.0, 1.5}), cv::Vec3b(0, 0, 250));
    EXPECT_EQ(centre_colour({8.0, 3.0, 1.5}), cv::Vec3b(250, 0, 0));
    EXPECT_EQ(centre_colour({4.0, 6.0, 1.5}), cv::Vec3b(0, 0, 250));
    // The error has to surface while the scene is being built, before anything is rendered.
    room.texture_files = {red + ".missing"};
    EXPECT_THROW(make_room_scene(room), std::runtime_error);
}

TEST(Renderer, NoiseHasTheRequestedSpreadAndRepeatsForASeed) {
    // Mid-grey is more than 40 standard deviations away from 0 and 255, so clipping does not
    // distort the spread.
    cv::Mat flat(480, 640, CV_8UC1, cv::Scalar(128));
    cv::Mat noisy = flat.clone();
    add_image_noise(noisy, 3.0, 42);
    cv::Mat repeated = flat.clone();
    add_image_noise(repeated, 3.0, 42);
    cv::Scalar mean, spread;
    cv::Mat difference;
    // The float result keeps negative differences. In 8 bits they would be cut to 0 and the mean
    // would shift upwards.
    cv::subtract(noisy, flat, difference, cv::noArray(), CV_32F);
    cv::meanStdDev(difference, mean, spread);
    // Over 307200 pixels the mean of such noise scatters by about 3 / 554 = 0.005, well inside the
    // tolerance.
    EXPECT_NEAR(mean[0], 0.0, 0.05);
    EXPECT_NEAR(spread[0], 3.0, 0.1);
    EXPECT_EQ(cv::norm(noisy, repeated, cv::NORM_INF), 0.0);
}

TEST(Renderer, MotionBlurAveragesAlongTheMotion) {
    const auto& synthetic = testing::synthetic_scene::shared();
    const auto poses = synthetic.path(path_kind::sideways);
    const cv::Mat sharp = synthetic.render(poses[50]);
    // Both end poses are the same, so the four samples agree and their average may differ from the
    // sharp image by rounding alone.
    EXPECT_LE(
        cv::norm(synthetic.view().render_blurred(poses[50], poses[50], 4), sharp, cv::NORM_INF),
        1.0);
    // Blurred over ten frames of motion, the image loses edge energy.
    auto edge_energy = [](const cv::Mat& image) {
        cv::Mat gray, gx;
        cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
        // The derivative along x responds to vertical edges, the ones a sideways motion smears.
        // Float output keeps the falling edges, whose derivative is negative.
        cv::Sobel(gray, gx, CV_32F, 1, 0);
        return cv::norm(gx, cv::NORM_L1);
    };
    EXPECT_LT(edge_energy(synthetic.view().render_blurred(poses[40], poses[50], 8)),
              0.8 * edge_energy(sharp));
}

}  // namespace
}  // namespace tools
}  // namespace kestrel
