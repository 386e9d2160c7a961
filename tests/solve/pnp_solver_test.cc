#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include "kestrel/solve/pnp_solver.h"
#include "tests/support/pnp_scene.h"

namespace kestrel {
namespace {

using solve::pnp_solver;

constexpr double deg_to_rad = 0.017453292519943295;

using testing::make_pnp_scene;

const std::vector<float> scale_factors = {1.0f, 1.2f, 1.44f, 1.728f};

double rotation_error_deg(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
    return Eigen::AngleAxisd(a.transpose() * b).angle() / deg_to_rad;
}

long count_true(const std::vector<bool>& flags) {
    return std::count(flags.begin(), flags.end(), true);
}

TEST(pnp_solver, noise_free_correspondences_give_the_true_pose) {
    std::mt19937 engine(1);
    // In front of the camera, and all around it (bearings behind the image plane included).
    for (const bool all_around : {false, true}) {
        SCOPED_TRACE(all_around ? "all around" : "in front");
        const auto scene = make_pnp_scene(100, 0, all_around);

        // Refined over every inlier, the pose is exact.
        pnp_solver refined(scene.bearings, scene.keypts, scene.points_w, scale_factors, 10);
        refined.run_ransac(10, true, engine);
        ASSERT_TRUE(refined.has_solution());
        EXPECT_LT((refined.get_best_rotation() - scene.rot_cw).norm(), 1e-8);
        EXPECT_LT((refined.get_best_translation() - scene.trans_cw).norm(), 1e-8);
        EXPECT_EQ(count_true(refined.get_inlier_flags()), 100);

        // A minimal sample's five Gauss-Newton steps leave it close, with every correspondence
        // inside its limit.
        pnp_solver minimal(scene.bearings, scene.keypts, scene.points_w, scale_factors, 10);
        minimal.run_ransac(10, false, engine);
        ASSERT_TRUE(minimal.has_solution());
        EXPECT_LT(rotation_error_deg(minimal.get_best_rotation(), scene.rot_cw), 2.5);
        EXPECT_EQ(count_true(minimal.get_inlier_flags()), 100);
    }
}

// A 4-point sample has a 4-dimensional null space; with the basis taken from the singular value
// decomposition of M^T M, five Gauss-Newton steps reach the true pose (within 0.01 radians and
// 0.01 units) in 55 % of these noise-free scenes, against 49 % with the basis of a
// symmetric eigensolver.
TEST(pnp_solver, most_noise_free_minimal_samples_give_the_exact_pose) {
    constexpr unsigned int num_samples = 2000;
    unsigned int num_exact = 0;
    for (unsigned int seed = 1; seed <= num_samples; ++seed) {
        const auto scene = make_pnp_scene(4, 0, false, 0.0, seed);
        // With four correspondences the one hypothesis is EPnP on all of them.
        // The sample's order changes the result, so the engine is seeded as well.
        std::mt19937 engine(seed);
        pnp_solver solver(scene.bearings, scene.keypts, scene.points_w, scale_factors, 0);
        solver.run_ransac(1, false, engine);
        num_exact +=
            solver.has_solution() &&
            rotation_error_deg(solver.get_best_rotation(), scene.rot_cw) < 0.01 / deg_to_rad &&
            (solver.get_best_translation() - scene.trans_cw).norm() < 0.01;
    }
    const double share = static_cast<double>(num_exact) / num_samples;
    RecordProperty("exact_share_permille", static_cast<int>(1000 * share));
    EXPECT_GT(share, 0.52) << share;
}

TEST(pnp_solver, ransac_separates_outliers_from_noisy_inliers) {
    std::mt19937 engine(1);
    const unsigned int num_outliers = 90;
    const auto scene = make_pnp_scene(300, num_outliers, false, 0.3);
    pnp_solver solver(scene.bearings, scene.keypts, scene.points_w, scale_factors, 10);
    solver.run_ransac(100, true, engine);
    ASSERT_TRUE(solver.has_solution());
    EXPECT_LT(rotation_error_deg(solver.get_best_rotation(), scene.rot_cw), 0.3);
    EXPECT_LT((solver.get_best_translation() - scene.trans_cw).norm(), 0.05);

    const auto flags = solver.get_inlier_flags();
    ASSERT_EQ(flags.size(), 300u);
    EXPECT_EQ(std::count(flags.begin(), flags.begin() + num_outliers, true), 0);
    // The noise (0.3 degrees per axis) stays well inside the 2.2 degree limit of level 0.
    EXPECT_GT(std::count(flags.begin() + num_outliers, flags.end(), true), 200);
}

TEST(pnp_solver, non_finite_correspondences_are_outliers) {
    std::mt19937 engine(1);
    auto scene = make_pnp_scene(60, 0, false);
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    scene.points_w[7] = Eigen::Vector3d(nan, 0.0, 1.0);
    scene.points_w[8] = Eigen::Vector3d(0.0, std::numeric_limits<double>::infinity(), 1.0);
    scene.bearings[9] = Eigen::Vector3d(nan, nan, nan);
    pnp_solver solver(scene.bearings, scene.keypts, scene.points_w, scale_factors, 10);
    solver.run_ransac(30, true, engine);
    ASSERT_TRUE(solver.has_solution());
    EXPECT_TRUE(solver.get_best_rotation().allFinite());
    EXPECT_LT((solver.get_best_translation() - scene.trans_cw).norm(), 1e-8);
    const auto flags = solver.get_inlier_flags();
    EXPECT_EQ(count_true(flags), 57);
    EXPECT_FALSE(flags[7] || flags[8] || flags[9]);
}

TEST(pnp_solver, a_solution_needs_more_inliers_than_the_minimum) {
    std::mt19937 engine(1);
    // Six random outliers and 10 or 11 true correspondences, against a minimum of 10: nearly
    // every run of 300 draws meets a sample of inliers only.
    for (const unsigned int num_inliers : {10u, 11u}) {
        SCOPED_TRACE(num_inliers);
        const auto scene = make_pnp_scene(num_inliers + 6, 6, false);
        pnp_solver solver(scene.bearings, scene.keypts, scene.points_w, scale_factors, 10);
        solver.run_ransac(300, true, engine);
        EXPECT_EQ(solver.has_solution(), num_inliers == 11);
        // The best hypothesis is kept either way.
        EXPECT_EQ(count_true(solver.get_inlier_flags()), num_inliers);
    }
}

TEST(pnp_solver, too_few_correspondences_give_no_solution) {
    std::mt19937 engine(1);
    struct case_t {
        unsigned int num_points;
        unsigned int min_num_inliers;
    };
    for (const auto& c : {case_t{3, 0}, case_t{9, 10}, case_t{0, 0}}) {
        SCOPED_TRACE(c.num_points);
        const auto scene = make_pnp_scene(c.num_points, 0, false);
        pnp_solver solver(scene.bearings, scene.keypts, scene.points_w, scale_factors,
                          c.min_num_inliers);
        solver.run_ransac(30, true, engine);
        EXPECT_FALSE(solver.has_solution());
        EXPECT_TRUE(solver.get_inlier_flags().empty());
    }
}

TEST(pnp_solver, inlier_limit_follows_the_pyramid_level) {
    // The limit is fast_cos(s degrees): 0.9992521 (about 2.216 degrees) on level 0 and
    // 0.9989523 (about 2.623 degrees) on level 3 with a scale factor of 1.2.
    struct case_t {
        int octave;
        double angle_deg;
        bool inlier;
    };
    const std::vector<case_t> cases = {{0, 0.0, true},  {0, 2.20, true},  {0, 2.23, false},
                                       {3, 2.61, true}, {3, 2.64, false}, {0, 180.0, false}};
    camera::eigen_alloc_vector_3d bearings;
    camera::eigen_alloc_vector_3d points_w;
    std::vector<cv::KeyPoint> keypts;
    for (const auto& c : cases) {
        const Eigen::Vector3d point(0.5, -0.2, 4.0);
        const Eigen::Vector3d axis = point.cross(Eigen::Vector3d::UnitX()).normalized();
        bearings.push_back(Eigen::AngleAxisd(c.angle_deg * deg_to_rad, axis) * point.normalized());
        points_w.push_back(point);
        cv::KeyPoint keypt;
        keypt.octave = c.octave;
        keypts.push_back(keypt);
    }
    const pnp_solver solver(bearings, keypts, points_w, scale_factors, 10);
    std::vector<bool> flags;
    const unsigned int num_inliers =
        solver.count_pose_inliers(Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), flags);
    ASSERT_EQ(flags.size(), cases.size());
    EXPECT_EQ(num_inliers, 3u);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(flags[i], cases[i].inlier)
            << "octave " << cases[i].octave << ", " << cases[i].angle_deg << " degrees";
    }
}

TEST(pnp_solver, rejects_inconsistent_input) {
    auto scene = make_pnp_scene(8, 0, false);
    auto short_points = scene.points_w;
    short_points.pop_back();
    EXPECT_THROW(pnp_solver(scene.bearings, scene.keypts, short_points, scale_factors, 4),
                 std::invalid_argument);
    scene.keypts[5].octave = 4;
    EXPECT_THROW(pnp_solver(scene.bearings, scene.keypts, scene.points_w, scale_factors, 4),
                 std::out_of_range);
    scene.keypts[5].octave = -1;
    EXPECT_THROW(pnp_solver(scene.bearings, scene.keypts, scene.points_w, scale_factors, 4),
                 std::out_of_range);
}

}  // namespace
}  // namespace kestrel
