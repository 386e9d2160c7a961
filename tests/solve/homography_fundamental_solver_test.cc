/*
 * Checks keypoint normalisation and the RANSAC solvers for homographies and fundamental matrices
 * against synthetic two-view scenes whose motion is known. The truth is built from the scene
 * options and compared projectively, since both matrices are defined only up to scale. Minimal
 * samples are first solved directly in normalised coordinates and mapped back to pixels; a solver
 * is then run on the full match list. Small hand-made inputs pin the scoring rules and the number
 * of inliers a valid result needs. Fixed engine seeds keep the draws repeatable, and an engine
 * shared within a test makes later draws depend on earlier ones.
 */
#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <Eigen/LU>

#include "kestrel/solve/common.h"
#include "kestrel/solve/fundamental_solver.h"
#include "kestrel/solve/homography_solver.h"
#include "kestrel/util/random_array.h"
#include "kestrel/util/se3quat.h"
#include "tests/support/matrix_compare.h"
#include "tests/support/two_view_scene.h"

namespace kestrel {
namespace {

using solve::fundamental_solver;
using solve::homography_solver;
using testing::projective_distance;
using util::skew;

// std::count returns a signed type, so the expected sizes are cast to long before they are
// compared with this.
long count_true(const std::vector<bool>& flags) {
    return std::count(flags.begin(), flags.end(), true);
}

// Slope and depth of the plane keep their defaults; true_homography reads them from the same
// options, so scene and truth have to come from one options object.
testing::scene_options planar_motion() {
    testing::scene_options options;
    options.planar = true;
    options.rot_21 = testing::make_rotation(Eigen::Vector3d(0.1, 1.0, 0.2), 6.0);
    options.trans_21 = Eigen::Vector3d(-0.8, 0.1, 0.2);
    return options;
}

// The points are not confined to a plane here, because coplanar points fit a whole family of
// fundamental matrices and would leave no single truth to compare with.
testing::scene_options general_motion() {
    testing::scene_options options;
    options.rot_21 = testing::make_rotation(Eigen::Vector3d(0.2, 1.0, 0.1), 8.0);
    options.trans_21 = Eigen::Vector3d(-1.0, 0.2, 0.1);
    return options;
}

// H21 = K (R + t n^T / d) K^-1 for the plane n^T x = d of the planar scenes (z - slope x = depth).
Eigen::Matrix3d true_homography(const testing::scene_options& options) {
    const Eigen::Matrix3d K = testing::scene_camera_matrix();
    // The normal is left at its natural length on purpose: (-slope, 0, 1) . x = depth is the plane
    // equation as it stands. Normalising it alone would change n / d and with it the homography;
    // both would have to be divided by the same length.
    const Eigen::Vector3d normal(-options.plane_slope, 0.0, 1.0);
    return K * (options.rot_21 + options.trans_21 * normal.transpose() / options.plane_depth) *
           K.inverse();
}

// From x2^T F x1 = 0 with x = K X: the essential matrix [t]x R is wrapped in the inverse camera
// matrix on both sides, transposed on the left. One K serves both views.
Eigen::Matrix3d true_fundamental(const testing::two_view_scene& scene) {
    const Eigen::Matrix3d K_inv = testing::scene_camera_matrix().inverse();
    return K_inv.transpose() * skew(scene.trans_21) * scene.rot_21 * K_inv;
}

// The normalised points of 8 matches drawn at random.
void draw_sample(const testing::two_view_scene& scene, std::mt19937& engine,
                 std::vector<cv::Point2f>& pts_1, std::vector<cv::Point2f>& pts_2,
                 Eigen::Matrix3d& T1, Eigen::Matrix3d& T2) {
    std::vector<cv::Point2f> all_1;
    std::vector<cv::Point2f> all_2;
    // T1 and T2 come from all keypoints of a view, not from the eight drawn, so a caller has to
    // undo exactly these transforms to get back to pixels.
    solve::normalize_keypoints(scene.keypts_1, all_1, T1);
    solve::normalize_keypoints(scene.keypts_2, all_2, T2);
    // The upper bound is the last valid index, so the match list must not be empty: size() - 1
    // would wrap around.
    const auto indices = util::draw_distinct_random_ints<unsigned int>(
        engine, 8, 0, static_cast<unsigned int>(scene.matches_12.size() - 1));
    pts_1.clear();
    pts_2.clear();
    for (const auto i : indices) {
        // The drawn match index is used directly as keypoint index in both views, which holds only
        // while match i of the scene joins keypoint i with keypoint i.
        pts_1.push_back(all_1[i]);
        pts_2.push_back(all_2[i]);
    }
}

TEST(normalize_keypoints, centres_and_scales_by_the_mean_absolute_deviation) {
    // x is 0, 4, 2, 6 with deviations 3, 1, 1, 3 from the mean 3; y is 0, 2, 10, 4 with deviations
    // 4, 2, 6, 0 from the mean 4.
    const std::vector<cv::KeyPoint> keypts = {
        {0.0f, 0.0f, 1.0f}, {4.0f, 2.0f, 1.0f}, {2.0f, 10.0f, 1.0f}, {6.0f, 4.0f, 1.0f}};
    std::vector<cv::Point2f> pts;
    Eigen::Matrix3d T;
    solve::normalize_keypoints(keypts, pts, T);
    // Means (3, 4); mean absolute deviations 2 and 3.
    ASSERT_EQ(pts.size(), 4u);
    // (0 - 3) / 2 = -1.5 in x and (0 - 4) / 3 in y; the third point gives (10 - 4) / 3 = 2.
    EXPECT_FLOAT_EQ(pts[0].x, -1.5f);
    EXPECT_FLOAT_EQ(pts[0].y, -4.0f / 3.0f);
    EXPECT_FLOAT_EQ(pts[2].y, 2.0f);
    // The returned matrix must describe the very mapping applied to the points, otherwise undoing
    // the normalisation after a solve would give a wrong model.
    for (unsigned int i = 0; i < 4; ++i) {
        const Eigen::Vector3d mapped = T * Eigen::Vector3d(keypts[i].pt.x, keypts[i].pt.y, 1.0);
        EXPECT_NEAR(mapped(0), pts[i].x, 1e-6);
        EXPECT_NEAR(mapped(1), pts[i].y, 1e-6);
    }
}

TEST(homography_solver, every_noise_free_minimal_sample_gives_the_true_matrix) {
    const auto options = planar_motion();
    const auto scene = testing::make_two_view_scene(options);
    const Eigen::Matrix3d true_H = true_homography(options);

    std::mt19937 engine(3);
    for (int sample = 0; sample < 50; ++sample) {
        std::vector<cv::Point2f> pts_1;
        std::vector<cv::Point2f> pts_2;
        Eigen::Matrix3d T1;
        Eigen::Matrix3d T2;
        draw_sample(scene, engine, pts_1, pts_2, T1, T2);
        // The solved matrix maps T1 x1 to T2 x2, so the pixel homography is T2^-1 H T1. The order
        // matters: T1 is applied first.
        const Eigen::Matrix3d H =
            T2.inverse() * homography_solver::compute_homography_dlt(pts_1, pts_2) * T1;
        // Keypoints hold float coordinates, so even noise-free input carries rounding and the
        // bound cannot be near double precision.
        EXPECT_LT(projective_distance(H, true_H), 1e-5);
    }

    homography_solver solver(scene.keypts_1, scene.keypts_2, scene.matches_12, 1.0f);
    solver.run_ransac(10, true, engine);
    ASSERT_TRUE(solver.has_solution());
    EXPECT_EQ(count_true(solver.get_inlier_flags()), static_cast<long>(scene.matches_12.size()));
    // A match is tested in both views and each test adds 5.991 minus its error, so an exact match
    // contributes 11.982.
    EXPECT_NEAR(solver.get_best_score(), 2.0 * 5.991 * scene.matches_12.size(), 0.1);
    EXPECT_LT(projective_distance(solver.get_best_homography(), true_H), 1e-5);
}

TEST(homography_solver, decomposition_contains_the_true_motion_and_plane) {
    const auto options = planar_motion();
    const Eigen::Matrix3d K = testing::scene_camera_matrix();
    std::vector<Eigen::Matrix3d> rots;
    std::vector<Eigen::Vector3d> transes;
    std::vector<Eigen::Vector3d> normals;
    ASSERT_TRUE(homography_solver::decompose_homography(true_homography(options), K, K, rots,
                                                        transes, normals));
    // The solver offers eight candidates and leaves the choice between them to the caller.
    ASSERT_EQ(rots.size(), 8u);
    const Eigen::Vector3d true_normal =
        Eigen::Vector3d(-options.plane_slope, 0.0, 1.0).normalized();
    int found = 0;
    for (unsigned int k = 0; k < 8; ++k) {
        // n and t can both change sign without changing t n^T; the candidates are expected with
        // the normal pointing to positive z.
        EXPECT_GE(normals[k](2), 0.0);
        // A homography fixes the translation only relative to the plane distance, so its direction
        // is compared, not its length.
        found += (rots[k].isApprox(options.rot_21, 1e-4) &&
                  transes[k].isApprox(options.trans_21.normalized(), 1e-4) &&
                  normals[k].isApprox(true_normal, 1e-4))
                     ? 1
                     : 0;
    }
    // A lower bound is enough here, unlike in the fundamental test, which demands exactly one hit.
    EXPECT_GE(found, 1);
}

TEST(homography_solver, pure_rotation_has_no_decomposition) {
    const Eigen::Matrix3d K = testing::scene_camera_matrix();
    // Without translation K^-1 H K is a scaled rotation whose three singular values are equal
    // (here 3), so no plane or direction of motion can be read from it. The factor 3 makes sure
    // the refusal does not depend on H being scaled to 1.
    const Eigen::Matrix3d H =
        K * testing::make_rotation(Eigen::Vector3d(1.0, 2.0, 3.0), 10.0) * K.inverse() * 3.0;
    std::vector<Eigen::Matrix3d> rots;
    std::vector<Eigen::Vector3d> transes;
    std::vector<Eigen::Vector3d> normals;
    EXPECT_FALSE(homography_solver::decompose_homography(H, K, K, rots, transes, normals));
    // A refusal must leave no partial candidates in the output vectors.
    EXPECT_TRUE(rots.empty() && transes.empty() && normals.empty());
}

// Eight matches of a homography that halves the image, the last of them moved by `shift`
// pixels in view 2: seen from view 1 that error doubles.
struct shrinking_scene {
    std::vector<cv::KeyPoint> keypts_1;
    std::vector<cv::KeyPoint> keypts_2;
    std::vector<std::pair<int, int>> matches;
};

shrinking_scene make_shrinking_scene(const float shift) {
    shrinking_scene scene;
    const float xs[8] = {10, 200, 400, 600, 30, 250, 420, 580};
    const float ys[8] = {20, 450, 60, 400, 240, 100, 300, 200};
    for (int i = 0; i < 8; ++i) {
        scene.keypts_1.emplace_back(xs[i], ys[i], 1.0f);
        // Point (10, 20) goes to (45, 40); the mapping is halving plus an offset of (40, 30).
        scene.keypts_2.emplace_back(0.5f * xs[i] + 40.0f, 0.5f * ys[i] + 30.0f, 1.0f);
        scene.matches.emplace_back(i, i);
    }
    // The last point lies at x = 580 and maps to 330. With a shift of 3 it sits at 333, which maps
    // back to 586, 6 pixels off in view 1.
    scene.keypts_2[7].pt.x += shift;
    return scene;
}

TEST(homography_solver, validity_borders) {
    std::mt19937 engine(1);
    // 8 exact matches: 8 inliers, valid.
    {
        const auto scene = make_shrinking_scene(0.0f);
        homography_solver solver(scene.keypts_1, scene.keypts_2, scene.matches, 1.0f);
        // One iteration suffices: with eight matches there is only one possible set of eight to
        // draw.
        solver.run_ransac(1, false, engine);
        EXPECT_EQ(count_true(solver.get_inlier_flags()), 8);
        EXPECT_TRUE(solver.has_solution());
    }
    // The last match moved by 3 pixels (6 as seen from view 1) fails: 7 inliers with a positive
    // score, not valid.
    {
        const auto scene = make_shrinking_scene(3.0f);
        homography_solver solver(scene.keypts_1, scene.keypts_2, scene.matches, 1.0f);
        // The only possible sample includes the moved match, so the model is fitted to it as well
        // and still has to reject one match.
        solver.run_ransac(1, false, engine);
        // Stops the block if the count differs, because the next two checks show something only at
        // seven inliers: a positive score alone does not make a result valid.
        ASSERT_EQ(count_true(solver.get_inlier_flags()), 7);
        EXPECT_GT(solver.get_best_score(), 0.0);
        EXPECT_FALSE(solver.has_solution());
    }
    // 7 matches: nothing sampled; 0 iterations: nothing kept.
    {
        auto scene = make_shrinking_scene(0.0f);
        // Only the matches are cut, the eight keypoints stay, so it is the number of matches that
        // prevents sampling.
        scene.matches.resize(7);
        homography_solver solver(scene.keypts_1, scene.keypts_2, scene.matches, 1.0f);
        solver.run_ransac(10, true, engine);
        EXPECT_FALSE(solver.has_solution());
        EXPECT_TRUE(solver.get_inlier_flags().empty());

        const auto full = make_shrinking_scene(0.0f);
        homography_solver idle(full.keypts_1, full.keypts_2, full.matches, 1.0f);
        idle.run_ransac(0, true, engine);
        EXPECT_FALSE(idle.has_solution());
        // Compared exactly, since with no iteration the score must still be at its starting value.
        EXPECT_EQ(idle.get_best_score(), 0.0);
    }
}

TEST(homography_solver, score_rule) {
    // H = diag(a, a, 1) with a = 1/sqrt(7): a one-pixel error in view 2 is sqrt(7) pixels in
    // view 1, so chi1 = 1 and chi2 = 7.
    const double a = 1.0 / std::sqrt(7.0);
    // Comparisons with NaN are false, so a rule that only rejects errors above a bound would
    // accept the second match. Its error must stay out of the sum too, or the whole score would
    // become NaN.
    const std::vector<cv::KeyPoint> keypts_1 = {{100.0f, 50.0f, 1.0f}, {NAN, 0.0f, 1.0f}};
    const std::vector<cv::KeyPoint> keypts_2 = {
        {static_cast<float>(a * 100.0 + 1.0), static_cast<float>(a * 50.0), 1.0f},
        {0.0f, 0.0f, 1.0f}};
    const std::vector<std::pair<int, int>> matches = {{0, 0}, {1, 1}};
    const homography_solver solver(keypts_1, keypts_2, matches, 1.0f);
    std::vector<bool> flags;
    const float score = solver.score_homography(Eigen::Vector3d(a, a, 1.0).asDiagonal(), flags);
    // The first term stays although the match is an outlier; the NaN point is never an inlier.
    EXPECT_EQ(flags, (std::vector<bool>{false, false}));
    // View 2 gives 5.991 - 1 = 4.991; view 1 has error 7 > 5.991 and adds nothing.
    EXPECT_NEAR(score, 4.991, 1e-4);
}

TEST(fundamental_solver, every_noise_free_minimal_sample_gives_the_true_matrix) {
    const auto scene = testing::make_two_view_scene(general_motion());
    const Eigen::Matrix3d true_F = true_fundamental(scene);

    std::mt19937 engine(5);
    for (int sample = 0; sample < 50; ++sample) {
        std::vector<cv::Point2f> pts_1;
        std::vector<cv::Point2f> pts_2;
        Eigen::Matrix3d T1;
        Eigen::Matrix3d T2;
        draw_sample(scene, engine, pts_1, pts_2, T1, T2);
        // Here T2 is transposed, not inverted as for the homography: (T2 x2)^T F (T1 x1) = 0
        // regroups to x2^T (T2^T F T1) x1 = 0.
        const Eigen::Matrix3d F =
            T2.transpose() * fundamental_solver::compute_fundamental_8pt(pts_1, pts_2) * T1;
        EXPECT_LT(projective_distance(F, true_F), 1e-4);
    }

    fundamental_solver solver(scene.keypts_1, scene.keypts_2, scene.matches_12, 1.0f);
    solver.run_ransac(10, true, engine);
    ASSERT_TRUE(solver.has_solution());
    EXPECT_EQ(count_true(solver.get_inlier_flags()), static_cast<long>(scene.matches_12.size()));
    EXPECT_LT(projective_distance(solver.get_best_fundamental(), true_F), 1e-4);

    const Eigen::Matrix3d K = testing::scene_camera_matrix();
    std::vector<Eigen::Matrix3d> rots;
    std::vector<Eigen::Vector3d> transes;
    // Decomposes the estimated matrix, not the true one, so the tolerances below also absorb the
    // estimation error.
    ASSERT_TRUE(fundamental_solver::decompose_fundamental(solver.get_best_fundamental(), K, K, rots,
                                                          transes));
    ASSERT_EQ(rots.size(), 4u);
    int found = 0;
    for (unsigned int k = 0; k < 4; ++k) {
        found += (rots[k].isApprox(scene.rot_21, 1e-4) &&
                  transes[k].isApprox(scene.trans_21.normalized(), 1e-4))
                     ? 1
                     : 0;
    }
    // The four candidates pair two rotations with both signs of the translation, so just one can
    // match the true motion.
    EXPECT_EQ(found, 1);
}

TEST(fundamental_solver, finds_eight_inliers_beside_a_gross_outlier) {
    std::mt19937 engine(1);
    auto scene = testing::make_two_view_scene(general_motion());
    auto matches = scene.matches_12;
    matches.resize(9);
    // The translation is mostly along x, so epipolar lines run roughly horizontally and a vertical
    // shift moves the point off its line; a horizontal one could slide along it.
    scene.keypts_2[8].pt += cv::Point2f(0.0f, 60.0f);
    fundamental_solver solver(scene.keypts_1, scene.keypts_2, matches, 1.0f);
    // Of the nine ways to pick eight from nine matches, one avoids the outlier. With uniform
    // draws, 300 iterations all miss it with a chance of (8/9)^300, about 5e-16.
    solver.run_ransac(300, false, engine);
    EXPECT_TRUE(solver.has_solution());
    const auto flags = solver.get_inlier_flags();
    EXPECT_EQ(count_true(flags), 8);
    EXPECT_FALSE(flags[8]);

    // This also drops the moved match, so the failure comes from the count alone.
    matches.resize(7);
    fundamental_solver few(scene.keypts_1, scene.keypts_2, matches, 1.0f);
    few.run_ransac(10, false, engine);
    EXPECT_FALSE(few.has_solution());
}

TEST(fundamental_solver, score_rule) {
    // F = [x]x: the epipolar lines are the rows y = const, and chi is the squared row offset.
    Eigen::Matrix3d F;
    // F (x, y, 1) = (0, -1, y), the line y2 = y1. The second match differs by 30 in x and still
    // has error 0.
    F << 0.0, 0.0, 0.0, 0.0, 0.0, -1.0, 0.0, 1.0, 0.0;
    const std::vector<cv::KeyPoint> keypts_1 = {{10.0f, 20.0f, 1.0f}, {30.0f, 40.0f, 1.0f}};
    const std::vector<cv::KeyPoint> keypts_2 = {{15.0f, 22.0f, 1.0f}, {60.0f, 40.0f, 1.0f}};
    const std::vector<std::pair<int, int>> matches = {{0, 0}, {1, 1}};
    const fundamental_solver solver(keypts_1, keypts_2, matches, 1.0f);
    std::vector<bool> flags;
    // Acceptance and score use different bounds: the row offset 22 - 20 = 2 gives 4, above 3.841
    // but below 5.991. Testing against 5.991 would have accepted the first match and added 2 x
    // 1.991.
    const float score = solver.score_fundamental(F, flags);
    // chi1 = 4 > 3.841: an outlier adding nothing; chi1 = chi2 = 0 adds 2 x 5.991.
    EXPECT_EQ(flags, (std::vector<bool>{false, true}));
    EXPECT_NEAR(score, 11.982, 1e-4);
}

TEST(two_view_solvers, run_concurrently_over_the_same_matches) {
    // As the initialiser runs them: solvers of both kinds on threads of their own, reading one
    // match list; each keeps its scratch storage to its own call.
    const auto options = planar_motion();
    const auto scene = testing::make_two_view_scene(options);
    std::vector<std::unique_ptr<homography_solver>> homographies;
    std::vector<std::unique_ptr<fundamental_solver>> fundamentals;
    std::vector<std::thread> threads;
    // All solvers exist before the first thread starts, so the vectors no longer grow while
    // threads reach into them by reference.
    for (int i = 0; i < 3; ++i) {
        homographies.push_back(std::make_unique<homography_solver>(scene.keypts_1, scene.keypts_2,
                                                                   scene.matches_12, 1.0f));
        fundamentals.push_back(std::make_unique<fundamental_solver>(scene.keypts_1, scene.keypts_2,
                                                                    scene.matches_12, 1.0f));
    }
    for (int i = 0; i < 3; ++i) {
        // i is captured by value because the loop changes it while the thread may still be
        // starting; the vectors outlive the threads, which are joined below.
        threads.emplace_back([&, i] {
            // Each thread owns its engine, as std::mt19937 may not be shared without locking;
            // seeds 2i and 2i + 1 give the six runs different sequences.
            std::mt19937 engine(static_cast<std::uint32_t>(2 * i));
            homographies[i]->run_ransac(50, true, engine);
        });
        threads.emplace_back([&, i] {
            std::mt19937 engine(static_cast<std::uint32_t>(2 * i + 1));
            fundamentals[i]->run_ransac(50, true, engine);
        });
    }
    for (auto& thread : threads) {
        // Results may be read only after the join, and destroying a thread that is still joinable
        // would terminate the program.
        thread.join();
    }
    // Only homographies are compared with a truth: the scene is planar, which leaves the
    // fundamental matrix undetermined. The fundamental solvers serve as concurrent load on the
    // shared matches.
    for (const auto& solver : homographies) {
        ASSERT_TRUE(solver->has_solution());
        EXPECT_LT(projective_distance(solver->get_best_homography(), true_homography(options)),
                  1e-5);
    }
}

}  // namespace
}  // namespace kestrel
