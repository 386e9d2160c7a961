#include <algorithm>
#include <cmath>
#include <random>

#include <gtest/gtest.h>
#include <Eigen/LU>

#include "kestrel/solve/essential_solver.h"
#include "kestrel/util/random_array.h"
#include "kestrel/util/se3quat.h"
#include "tests/support/matrix_compare.h"
#include "tests/support/two_view_scene.h"

namespace kestrel {
namespace {

using solve::essential_solver;
using testing::projective_distance;
using util::skew;

testing::scene_options general_motion() {
    testing::scene_options options;
    options.rot_21 = testing::make_rotation(Eigen::Vector3d(0.2, 1.0, 0.1), 8.0);
    options.trans_21 = Eigen::Vector3d(-1.0, 0.2, 0.1);
    return options;
}

long count_true(const std::vector<bool>& flags) {
    return std::count(flags.begin(), flags.end(), true);
}

TEST(essential_solver, every_noise_free_minimal_sample_gives_the_true_matrix) {
    const auto scene = testing::make_two_view_scene(general_motion());
    const Eigen::Matrix3d true_E = skew(scene.trans_21) * scene.rot_21;

    std::mt19937 engine(7);
    for (int sample = 0; sample < 50; ++sample) {
        const auto indices = util::draw_distinct_random_ints<unsigned int>(
            engine, 8, 0, static_cast<unsigned int>(scene.matches_12.size() - 1));
        camera::eigen_alloc_vector_3d b1;
        camera::eigen_alloc_vector_3d b2;
        for (const auto i : indices) {
            b1.push_back(scene.bearings_1[i]);
            b2.push_back(scene.bearings_2[i]);
        }
        EXPECT_LT(projective_distance(essential_solver::compute_essential_8pt(b1, b2), true_E),
                  1e-6);
    }

    essential_solver solver(scene.bearings_1, scene.bearings_2, scene.matches_12);
    solver.run_ransac(20, true, engine);
    ASSERT_TRUE(solver.has_solution());
    EXPECT_EQ(count_true(solver.get_inlier_flags()), static_cast<long>(scene.matches_12.size()));
    // Every test passed with a residual near 0 adds nearly the whole threshold.
    EXPECT_NEAR(solver.get_best_score(), 2.0 * 0.017452406 * scene.matches_12.size(), 1e-4);
    EXPECT_LT(projective_distance(solver.get_best_essential(), true_E), 1e-6);
}

TEST(essential_solver, ransac_finds_the_inliers_among_outliers) {
    std::mt19937 engine(1);
    auto options = general_motion();
    options.pixel_noise = 0.5;
    options.outlier_ratio = 0.3;
    const auto scene = testing::make_two_view_scene(options);

    essential_solver solver(scene.bearings_1, scene.bearings_2, scene.matches_12);
    solver.run_ransac(200, true, engine);
    ASSERT_TRUE(solver.has_solution());
    const auto flags = solver.get_inlier_flags();
    unsigned int missed_inliers = 0;
    unsigned int num_outliers = 0;
    unsigned int accepted_outliers = 0;
    for (unsigned int i = 0; i < flags.size(); ++i) {
        missed_inliers += (!scene.is_outlier[i] && !flags[i]) ? 1 : 0;
        num_outliers += scene.is_outlier[i] ? 1 : 0;
        accepted_outliers += (scene.is_outlier[i] && flags[i]) ? 1 : 0;
    }
    // The final model is refitted to every accepted match, the few outliers that pass included,
    // so in about one run in a hundred a few noisy inliers near the bound fall just outside it
    // (at most 6 of 210 in 4,000 runs), although the true model accepts them all.
    const unsigned int num_inliers = static_cast<unsigned int>(flags.size()) - num_outliers;
    EXPECT_LE(missed_inliers, num_inliers / 20);
    // Only outliers that land within a degree of their epipolar plane by chance pass.
    EXPECT_GT(num_outliers, 50u);
    EXPECT_LT(accepted_outliers, num_outliers / 5);
}

TEST(essential_solver, validity_borders) {
    std::mt19937 engine(1);
    auto scene = testing::make_two_view_scene(general_motion());
    auto matches = scene.matches_12;

    // 7 matches: nothing is sampled, the flags stay empty.
    matches.resize(7);
    {
        essential_solver solver(scene.bearings_1, scene.bearings_2, matches);
        solver.run_ransac(10, false, engine);
        EXPECT_FALSE(solver.has_solution());
        EXPECT_TRUE(solver.get_inlier_flags().empty());
    }
    // 8 noise-free matches: 8 inliers with a positive score.
    matches = scene.matches_12;
    matches.resize(8);
    {
        essential_solver solver(scene.bearings_1, scene.bearings_2, matches);
        solver.run_ransac(1, false, engine);
        EXPECT_TRUE(solver.has_solution());
        EXPECT_EQ(count_true(solver.get_inlier_flags()), 8);
    }
    // 0 iterations: nothing kept, not valid.
    {
        essential_solver solver(scene.bearings_1, scene.bearings_2, scene.matches_12);
        solver.run_ransac(0, true, engine);
        EXPECT_FALSE(solver.has_solution());
        EXPECT_EQ(count_true(solver.get_inlier_flags()), 0);
    }
    // 8 good matches and a gross outlier: the clean sample is found, exactly 8 inliers, valid.
    matches = scene.matches_12;
    matches.resize(9);
    // Tilted 45 degrees out of its epipolar plane.
    const Eigen::Vector3d normal =
        (skew(scene.trans_21) * scene.rot_21 * scene.bearings_1[8]).normalized();
    scene.bearings_2[8] = (scene.bearings_2[8] + normal).normalized();
    {
        essential_solver solver(scene.bearings_1, scene.bearings_2, matches);
        solver.run_ransac(300, false, engine);
        EXPECT_TRUE(solver.has_solution());
        const auto flags = solver.get_inlier_flags();
        EXPECT_EQ(count_true(flags), 8);
        EXPECT_FALSE(flags[8]);
    }
}

TEST(essential_solver, score_adds_threshold_minus_residual_of_the_tests_passed) {
    // E = [z]x: the epipolar plane of b1 contains z and b1. A bearing b2 tilted by angle a out of
    // that plane has the residual sin(a) in view 2.
    const Eigen::Matrix3d E = skew(Eigen::Vector3d::UnitZ());
    camera::eigen_alloc_vector_3d b1;
    camera::eigen_alloc_vector_3d b2;
    std::vector<std::pair<int, int>> matches;
    const auto add = [&](const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
        b1.push_back(a.normalized());
        b2.push_back(b.normalized());
        matches.emplace_back(static_cast<int>(b1.size()) - 1, static_cast<int>(b2.size()) - 1);
    };
    // Exactly on the plane x = 0 in both views: residuals 0.
    add({0.0, 1.0, 1.0}, {0.0, 1.0, 1.0});
    // Tilted out of the plane by 0.5 degree: residual sin(0.5 deg) in both views.
    const double s = std::sin(0.5 * M_PI / 180.0);
    add({s, std::sqrt(1.0 - s * s), 0.0}, {0.0, 1.0, 0.0});
    // Tilted by 2 degrees: an outlier in view 2, nothing added.
    const double s2 = std::sin(2.0 * M_PI / 180.0);
    add({s2, std::sqrt(1.0 - s2 * s2), 0.0}, {0.0, 1.0, 0.0});
    // A not-a-number bearing is never an inlier.
    add({NAN, 0.0, 1.0}, {0.0, 1.0, 0.0});

    const essential_solver solver(b1, b2, matches);
    std::vector<bool> flags;
    const float score = solver.score_essential(E, flags);
    EXPECT_EQ(flags, (std::vector<bool>{true, true, false, false}));
    const double thr = 0.017452406;
    EXPECT_NEAR(score, 2.0 * thr + 2.0 * (thr - s), 1e-6);
}

TEST(essential_solver, essential_from_poses) {
    const Eigen::Matrix3d R1 = testing::make_rotation(Eigen::Vector3d::UnitX(), 10.0);
    const Eigen::Vector3d t1(0.1, 0.2, 0.3);
    EXPECT_TRUE(essential_solver::compute_essential_from_poses(R1, t1, R1, t1).isZero(1e-12));

    const Eigen::Matrix3d I = Eigen::Matrix3d::Identity();
    const Eigen::Vector3d t2(-0.5, 0.4, 1.0);
    EXPECT_TRUE(essential_solver::compute_essential_from_poses(I, t1, I, t2)
                    .isApprox(skew(t2 - t1), 1e-12));
}

TEST(essential_solver, decomposition_contains_the_true_motion) {
    const Eigen::Matrix3d R = testing::make_rotation(Eigen::Vector3d(1.0, 2.0, -0.5), 25.0);
    const Eigen::Vector3d t = Eigen::Vector3d(0.3, -1.0, 0.4).normalized();
    std::vector<Eigen::Matrix3d> rots;
    std::vector<Eigen::Vector3d> transes;
    ASSERT_TRUE(essential_solver::decompose_essential(skew(t) * R, rots, transes));
    ASSERT_EQ(rots.size(), 4u);
    ASSERT_EQ(transes.size(), 4u);
    // Ra, Ra, Rb, Rb with t, -t, t, -t; the true pair is one of them.
    EXPECT_TRUE(rots[0].isApprox(rots[1]) && rots[2].isApprox(rots[3]));
    EXPECT_TRUE(transes[0].isApprox(-transes[1]) && transes[0].isApprox(transes[2]));
    int found = 0;
    for (unsigned int k = 0; k < 4; ++k) {
        found += (rots[k].isApprox(R, 1e-9) && transes[k].isApprox(t, 1e-9)) ? 1 : 0;
        EXPECT_NEAR(rots[k].determinant(), 1.0, 1e-9);
    }
    EXPECT_EQ(found, 1);
}

}  // namespace
}  // namespace kestrel
