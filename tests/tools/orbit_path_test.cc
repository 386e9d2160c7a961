// The outward-looking orbit of the renderer.

#include <cmath>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include "tools/render_sequence/handheld_path.h"
#include "tools/render_sequence/orbit_path.h"

namespace kestrel {
namespace tools {
namespace {

struct orbit_case {
    double semi_axis_x;
    double semi_axis_y;
    std::uint32_t seed;
};

class OrbitPath : public ::testing::TestWithParam<orbit_case> {};

TEST_P(OrbitPath, TurnsAboutAFrameDegreeAndAFewMillimetresEachFrameLookingOutwards) {
    const orbit_case c = GetParam();
    orbit_options options;
    options.semi_axis_x = c.semi_axis_x;
    options.semi_axis_y = c.semi_axis_y;
    options.seed = c.seed;
    const room_options room;
    // At 0.6 degrees a frame, 780 frames turn through 468 degrees, or 1.3 rounds, so the orbit
    // sees its beginning again. The cases share this count whatever their axes.
    const unsigned frames = default_orbit_frames(options);
    EXPECT_EQ(frames, 780u);
    const auto poses = make_orbit_path(options, frames, room);
    ASSERT_EQ(poses.size(), frames);

    // 0.6 degrees and about a centimetre a frame on average, the wobble on top.
    const path_rates rates = max_path_rates(poses, options.fps);
    // The measured rates are per second, hence the factor fps on the per-frame figures. At 30
    // frames a second the turn must peak between 18 and 27 degrees a second.
    EXPECT_GT(rates.rotation_rate, 0.6 * options.fps);
    EXPECT_LT(rates.rotation_rate, 0.9 * options.fps);
    EXPECT_LT(rates.speed, 0.015 * options.fps);
    double length = 0.0;
    for (std::size_t i = 1; i < poses.size(); ++i) {
        length += (poses[i].block<3, 1>(0, 3) - poses[i - 1].block<3, 1>(0, 3)).norm();
    }
    // The circumference of an ellipse is roughly pi (a + b), so the mean step grows with the sum
    // of the semi-axes: 0.0095 for 1.0 + 0.8 and about 0.0100 for 1.2 + 0.7. There is one step
    // fewer than frames.
    EXPECT_NEAR(length / (frames - 1), 0.0095 * (c.semi_axis_x + c.semi_axis_y) / 1.8, 0.002);

    // The centre is at eye height, which makes the outward direction horizontal.
    const Eigen::Vector3d centre(0.5 * room.length, 0.5 * room.width, 1.5);
    for (const auto& pose : poses) {
        const Eigen::Vector3d eye = pose.block<3, 1>(0, 3);
        const Eigen::Vector3d outwards = (eye - centre).normalized();
        // The third column of a camera-to-world rotation is the optical axis in the world. Both
        // vectors have unit length, so their dot product is the cosine of the angle between them.
        const Eigen::Vector3d view = pose.block<3, 1>(0, 2);
        // Looking outwards and a little ahead.
        EXPECT_GT(view.dot(outwards), std::cos(35.0 * M_PI / 180.0));
        EXPECT_NEAR(eye.z(), 1.5, 1e-12);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OrbitPath,
                         ::testing::Values(orbit_case{1.0, 0.8, 1}, orbit_case{1.0, 0.8, 2},
                                           orbit_case{1.2, 0.7, 3}));

TEST(OrbitPathSeed, TheSeedMovesTheStartAndTheWobble) {
    orbit_options options;
    const room_options room;
    const auto first = make_orbit_path(options, 100, room);
    const auto again = make_orbit_path(options, 100, room);
    options.seed = 2;
    const auto other = make_orbit_path(options, 100, room);
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i], again[i]) << i;
    }
    EXPECT_GT((first[0] - other[0]).norm(), 1e-3);
}

TEST(OrbitPathSeed, AnOrbitThatLeavesTheRoomIsRefused) {
    orbit_options options;
    // Measured from the middle, 4.5 m to both sides would need a room more than 9 m long.
    options.semi_axis_x = 4.5;
    EXPECT_THROW(make_orbit_path(options, 100, room_options{}), std::invalid_argument);
    EXPECT_THROW(make_orbit_path(orbit_options{}, 1, room_options{}), std::invalid_argument);
}

}  // namespace
}  // namespace tools
}  // namespace kestrel
