// The corridor loop round a block: its track, its two camera paths, what the block hides, and
// the photograph tiles on its faces.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Geometry>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "tests/support/command_runner.h"
#include "tools/render_sequence/handheld_path.h"
#include "tools/render_sequence/photo_tiles.h"
#include "tools/render_sequence/ring_path.h"
#include "tools/render_sequence/ring_scene.h"
#include "tools/render_sequence/ring_track.h"
#include "tools/render_sequence/sequence_writer.h"

namespace kestrel {
namespace tools {
namespace {

// The distance of a floor point from the block's rectangle (0 inside it).
double distance_from_block(const ring_options& ring, const Eigen::Vector2d& point) {
    const Eigen::Vector2d nearest = point.cwiseMax(ring.block_min()).cwiseMin(ring.block_max());
    return (point - nearest).norm();
}

Eigen::Vector2d floor_point(const Eigen::Matrix4d& pose) { return pose.block<2, 1>(0, 3); }

TEST(RingTrack, IsAClosedCurveAtItsDistanceFromTheBlock) {
    const ring_options ring;
    for (const double distance : {0.8, 1.2}) {
        SCOPED_TRACE(distance);
        const ring_track track(ring, distance);
        EXPECT_NEAR(track.length(),
                    2.0 * (ring.block_length + ring.block_width) + 2.0 * M_PI * distance, 1e-12);
        const double step = 0.01;
        Eigen::Vector2d previous = track.at(0.0).position;
        for (double s = step; s <= track.length(); s += step) {
            const ring_track::place place = track.at(s);
            ASSERT_NEAR(distance_from_block(ring, place.position), distance, 1e-9) << s;
            ASSERT_NEAR(place.outwards.norm(), 1.0, 1e-12);
            ASSERT_NEAR(place.outwards.dot(place.ahead), 0.0, 1e-12);
            // Outwards is the direction of travel turned clockwise: counter-clockwise travel.
            ASSERT_NEAR(place.ahead.x() * place.outwards.y() - place.ahead.y() * place.outwards.x(),
                        -1.0, 1e-12);
            ASSERT_LE((place.position - previous).norm(), step + 1e-9) << s;
            previous = place.position;
        }
        EXPECT_LT((track.at(track.length()).position - track.at(0.0).position).norm(), 1e-9);
        EXPECT_LT((track.at(-0.5).position - track.at(track.length() - 0.5).position).norm(), 1e-9);
    }
    EXPECT_THROW(ring_track(ring, ring.corridor_width), std::invalid_argument);
    EXPECT_THROW(ring_track(ring, 0.0), std::invalid_argument);
}

class RingPath : public ::testing::TestWithParam<std::string> {};

// Both paths keep to the corridor, look at the block, go once round and on, and come back to
// where they started after 5/6 of their frames.
TEST_P(RingPath, StaysInTheCorridorLooksAtTheBlockAndComesBack) {
    const std::string name = GetParam();
    const ring_options ring;
    const handheld_options limits;
    const auto poses = make_ring_path(name, 0, ring, limits);
    ASSERT_EQ(poses.size(), default_ring_frames(name, ring, limits));
    // About 0.5 m/s over 1.2 rounds of a track 17 m long at the orbit's distance.
    EXPECT_GT(poses.size(), 900u);

    for (const auto& pose : poses) {
        const Eigen::Vector2d centre = floor_point(pose);
        const double from_block = distance_from_block(ring, centre);
        ASSERT_GT(from_block, 0.5);
        ASSERT_LT(from_block, ring.corridor_width - 0.5);
        ASSERT_NEAR(pose(2, 3), 1.25, 0.1);
        // The optical axis, seen from above, points at the nearest point of the block.
        const Eigen::Vector2d nearest =
            centre.cwiseMax(ring.block_min()).cwiseMin(ring.block_max());
        const Eigen::Vector2d axis = pose.block<2, 1>(0, 2).normalized();
        ASSERT_GT(axis.dot((nearest - centre).normalized()), std::cos(12.0 * M_PI / 180.0));
    }
    const path_rates rates = max_path_rates(poses, limits.fps);
    EXPECT_LE(rates.speed, limits.max_speed);
    EXPECT_LE(rates.rotation_rate, limits.max_rotation_rate);

    const Eigen::Matrix4d& back = poses.at(std::lround((poses.size() - 1) / 1.2));
    const double turned = Eigen::AngleAxisd(Eigen::Matrix3d(back.block<3, 3>(0, 0).transpose() *
                                                            poses.front().block<3, 3>(0, 0)))
                              .angle();
    EXPECT_LT((back.block<3, 1>(0, 3) - poses.front().block<3, 1>(0, 3)).norm(), 0.15);
    EXPECT_LT(turned, 10.0 * M_PI / 180.0);

    // Fewer frames stop the camera on the same path.
    const auto stopped = make_ring_path(name, 300, ring, limits);
    ASSERT_EQ(stopped.size(), 300u);
    if (name == "ring-orbit") {
        for (std::size_t i = 0; i < stopped.size(); ++i) {
            EXPECT_EQ(stopped[i], poses[i]) << i;
        }
    }
    EXPECT_THROW(make_ring_path(name, static_cast<unsigned>(poses.size()) + 1, ring, limits),
                 std::invalid_argument);
}

INSTANTIATE_TEST_SUITE_P(Paths, RingPath, ::testing::Values("ring-orbit", "ring-handheld"),
                         [](const auto& info) {
                             std::string name = info.param;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

TEST(RingPathNames, OnlyTheRingPathsAreRingPaths) {
    EXPECT_TRUE(is_ring_path("ring-orbit"));
    EXPECT_TRUE(is_ring_path("ring-handheld"));
    EXPECT_FALSE(is_ring_path("loop"));
    EXPECT_THROW(make_ring_path("loop", 0, ring_options{}, handheld_options{}),
                 std::invalid_argument);
}

// From the far half of the orbit the point that the first frame looks at is out of view or behind
// the block; after the round it is in view again.
TEST(RingScene, TheBlockHidesTheStartUntilTheCameraComesBack) {
    const ring_options ring;
    const scene world = make_ring_scene(ring);
    const auto poses = make_ring_path("ring-orbit", 0, ring, handheld_options{});
    const auto first_surface = [&](const Eigen::Vector3d& origin,
                                   const Eigen::Vector3d& direction) -> Eigen::Vector3d {
        const Eigen::Vector3d unit = direction.normalized();
        ray_hit hit;
        EXPECT_TRUE(world.cast_ray(origin, unit, hit));
        return origin + hit.distance * unit;
    };
    const Eigen::Vector3d start_point =
        first_surface(poses.front().block<3, 1>(0, 3), poses.front().block<3, 1>(0, 2));
    ASSERT_NEAR(start_point.y(), ring.block_min().y(), 1e-9) << "the block's first face";

    const auto sees_start_point = [&](const Eigen::Matrix4d& pose) {
        const Eigen::Vector3d eye = pose.block<3, 1>(0, 3);
        const Eigen::Vector3d in_camera = pose.block<3, 3>(0, 0).transpose() * (start_point - eye);
        // Inside the 640 x 480 image of focal length 500, and nothing nearer on the way.
        if (in_camera.z() <= 0.0 || 320.0 < std::abs(500.0 * in_camera.x() / in_camera.z()) ||
            240.0 < std::abs(500.0 * in_camera.y() / in_camera.z())) {
            return false;
        }
        return (first_surface(eye, start_point - eye) - start_point).norm() < 1e-6;
    };
    const std::size_t loop_end = std::lround((poses.size() - 1) / 1.2);
    unsigned int num_seeing = 0;
    for (std::size_t i = loop_end / 5; i < 4 * loop_end / 5; ++i) {
        num_seeing += sees_start_point(poses[i]) ? 1 : 0;
    }
    EXPECT_EQ(num_seeing, 0u);
    EXPECT_TRUE(sees_start_point(poses.at(loop_end)));
}

// Textured photographs, each with a colour of its own, and a blank one.
class RingPhotos : public ::testing::Test {
protected:
    void SetUp() override {
        cv::RNG rng(7);
        for (int channel = 0; channel < 3; ++channel) {
            cv::Mat photo(200, 300, CV_8UC3);
            rng.fill(photo, cv::RNG::UNIFORM, 0, 100);
            photo +=
                cv::Scalar(channel == 0 ? 150 : 0, channel == 1 ? 150 : 0, channel == 2 ? 150 : 0);
            files.push_back(directory.path() + "/photo" + std::to_string(channel) + ".png");
            ASSERT_TRUE(cv::imwrite(files.back(), photo));
        }
        files.insert(files.begin(), directory.path() + "/blank.png");
        ASSERT_TRUE(cv::imwrite(files.front(), cv::Mat(200, 300, CV_8UC3, cv::Scalar::all(90))));
    }

    // The colour channel that dominates a texture's top level (3 for none: grey).
    static int channel_of(const texture& image) {
        const cv::Scalar mean = cv::mean(image.level(0));
        for (int channel = 0; channel < 3; ++channel) {
            if (mean[(channel + 1) % 3] + 100.0 < mean[channel] &&
                mean[(channel + 2) % 3] + 100.0 < mean[channel]) {
                return channel;
            }
        }
        return 3;
    }

    testing::temporary_directory directory;
    std::vector<std::string> files;
};

// Each 3:2 photograph gives two tiles of the segments' 0.6 aspect; the blank one's lose to the
// textured ones, and the block's six segments take them photograph by photograph in turn.
TEST_F(RingPhotos, BlockFacesShowTheTexturedTilesPhotographByPhotograph) {
    ring_options ring;
    ring.texel_size = 0.02;
    ring.texture_files = files;
    const scene world = make_ring_scene(ring);
    // Six block segments, eighteen outer ones, the floor and the ceiling.
    ASSERT_EQ(world.planes().size(), 26u);
    std::vector<int> channels;
    for (std::size_t k = 0; k < 6; ++k) {
        channels.push_back(channel_of(*world.planes()[k].image));
        ASSERT_LT(channels.back(), 3) << k;
    }
    for (std::size_t k = 0; k < 6; ++k) {
        EXPECT_NE(channels[k], channels[(k + 1) % 6]) << k;
    }
    EXPECT_EQ(std::count(channels.begin(), channels.end(), 0), 2);
    EXPECT_EQ(std::count(channels.begin(), channels.end(), 1), 2);

    const auto tiles = cut_photo_tiles(files, 0.6, 8, cv::Size(30, 50));
    ASSERT_EQ(tiles.size(), 8u);
    EXPECT_EQ(tiles.front().size(), cv::Size(30, 50));
    EXPECT_THROW(cut_photo_tiles(files, 0.6, 9, cv::Size(30, 50)), std::invalid_argument);
    EXPECT_THROW(cut_photo_tiles({files.front() + ".missing"}, 0.6, 1, cv::Size(30, 50)),
                 std::runtime_error);
}

TEST(RingScene, TakesOnlyItsOwnPathsAndSizesThatLeaveACorridor) {
    ring_options no_corridor;
    no_corridor.corridor_width = 0.0;
    EXPECT_THROW(make_ring_scene(no_corridor), std::invalid_argument);

    const testing::temporary_directory directory;
    sequence_options options;
    options.output_dir = directory.path() + "/sequence";
    options.num_frames = 2;
    options.write_video = false;
    for (const auto& [scene_name, path] : {std::pair<std::string, std::string>{"ring", "loop"},
                                           {"room", "ring-orbit"},
                                           {"hall", "loop"}}) {
        SCOPED_TRACE(scene_name + " " + path);
        options.scene = scene_name;
        options.path = path;
        EXPECT_THROW(write_sequence(options), std::invalid_argument);
    }
}

}  // namespace
}  // namespace tools
}  // namespace kestrel
