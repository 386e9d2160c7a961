#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/optimize/transform_optimizer.h"
#include "kestrel/solve/sim3_solver.h"
#include "tests/support/bundle_adjustment_map.h"
#include "tests/support/similar_keyframe_pair.h"

namespace kestrel {
namespace optimize {
namespace {

using testing::similar_keyframe_pair;

constexpr float chi_sq = 10.0f;

similar_keyframe_pair::options posed_options(const unsigned int num_matches,
                                             const unsigned int num_outliers) {
    similar_keyframe_pair::options opts;
    opts.num_matches = num_matches;
    opts.num_outliers = num_outliers;
    opts.pixel_noise = 0.5;
    opts.cam_pose_1w = util::se3quat(
        Eigen::Quaterniond(Eigen::AngleAxisd(0.3, Eigen::Vector3d(0.0, 1.0, 0.2).normalized())),
        Eigen::Vector3d(1.0, 0.5, -2.0));
    opts.cam_pose_2w = util::se3quat(
        Eigen::Quaterniond(Eigen::AngleAxisd(-0.2, Eigen::Vector3d(1.0, 0.0, 0.3).normalized())),
        Eigen::Vector3d(-0.5, 0.2, 1.0));
    return opts;
}

// The true similarity moved by about 1 degree, 5 cm and 3 % in scale at amount 1; a Sim3
// RANSAC's hypotheses lie within a fifth of that, where most true matches reproject within the
// bound.
util::sim3 perturbed(const util::sim3& truth, const double amount = 0.2) {
    util::sim3::vector7 v;
    v << 0.01, -0.015, 0.005, 0.03, -0.04, 0.02, 0.03;
    return util::sim3::exp(amount * v) * truth;
}

double rotation_error(const util::sim3& a, const util::sim3& b) {
    return a.rotation().angularDistance(b.rotation());
}

TEST(transform_optimizer, refines_a_perturbed_similarity_and_drops_the_outliers) {
    similar_keyframe_pair pair(posed_options(80, 10));
    std::vector<data::landmark*> matched = pair.matches();
    const util::sim3 truth = pair.opts.sim3_12;
    util::sim3 sim3_12 = perturbed(truth);
    const double start_rotation_error = rotation_error(sim3_12, truth);

    const unsigned int num_inliers = transform_optimizer(false, 10).optimize(
        pair.keyfrm_1.get(), pair.keyfrm_2.get(), matched, sim3_12, chi_sq);

    unsigned int num_kept = 0;
    for (size_t i = 0; i < matched.size(); ++i) {
        if (pair.is_outlier[i]) {
            EXPECT_EQ(matched[i], nullptr) << i;
        }
        num_kept += matched[i] != nullptr;
    }
    EXPECT_EQ(num_inliers, num_kept);
    // At 0.5 px of noise a few true matches may reach the bound.
    EXPECT_GE(num_inliers, 65u);
    EXPECT_LE(num_inliers, 70u);
    EXPECT_LT(rotation_error(sim3_12, truth), 0.25 * start_rotation_error);
    EXPECT_NEAR(sim3_12.scale(), truth.scale(), 0.005 * truth.scale());
    EXPECT_LT((sim3_12.translation() - truth.translation()).norm(), 0.01);
}

// The matches that the Sim3 RANSAC rejected are passed on with its hypothesis. Some are gross:
// the right keypoints, but a landmark of keyframe 1 that a bad triangulation left at a tenth of
// its depth, so that it reprojects hundreds of pixels off in keyframe 2 (chi2 in the thousands
// and more) with a steep derivative. A first pass over every match lets them drag the
// similarity away or wreck it; leaving them out of it gives the similarity the true matches
// agree on, and them as the inliers. Points on a wall 1.5 to 3 m away, landmarks of both
// keyframes a few millimetres off, keypoints half a pixel.
TEST(transform_optimizer, the_ransac_outliers_do_not_drag_the_similarity) {
    struct test_case {
        unsigned int num_outliers;
        unsigned int seed;
    };
    for (const test_case& c : {test_case{2, 2}, test_case{2, 3}, test_case{4, 1}, test_case{4, 4},
                               test_case{8, 2}, test_case{16, 3}}) {
        SCOPED_TRACE(::testing::Message() << c.num_outliers << " outliers, seed " << c.seed);
        auto opts = posed_options(60, c.num_outliers);
        opts.min_depth = 1.5;
        opts.max_depth = 3.0;
        opts.outlier_depth_factor = 0.1;
        opts.seed = c.seed;
        similar_keyframe_pair pair(opts);
        std::mt19937 engine(c.seed + 100);
        std::normal_distribution<double> offset(0.0, 0.003);
        for (auto* lms : {&pair.lms_1, &pair.lms_2}) {
            for (auto& lm : *lms) {
                lm->set_pos_in_world(lm->get_pos_in_world() + Eigen::Vector3d(offset(engine),
                                                                              offset(engine),
                                                                              offset(engine)));
            }
        }
        std::mt19937 ransac_engine(c.seed);
        solve::sim3_solver solver(pair.keyfrm_1.get(), pair.keyfrm_2.get(), pair.matches(), false,
                                  20);
        solver.run_ransac(200, ransac_engine);
        ASSERT_TRUE(solver.has_solution());
        util::sim3 sim3_12(solver.get_best_rotation(), solver.get_best_translation(),
                           solver.get_best_scale());
        std::vector<data::landmark*> matched = pair.matches();

        const unsigned int num_inliers = transform_optimizer(false, 10).optimize(
            pair.keyfrm_1.get(), pair.keyfrm_2.get(), matched, sim3_12, chi_sq);

        // Nearly every true match is kept (the loop detector needs 20 inliers).
        EXPECT_GE(num_inliers, 0.85 * (60 - c.num_outliers));
        for (unsigned int i = 0; i < c.num_outliers; ++i) {
            EXPECT_EQ(matched[i], nullptr) << i;
        }
        const util::sim3& truth = pair.opts.sim3_12;
        EXPECT_LT(rotation_error(sim3_12, truth), M_PI / 180.0);
        EXPECT_NEAR(sim3_12.scale(), truth.scale(), 0.01 * truth.scale());
    }
}

// Fewer than 10 usable matches, before or after the first pass, end the optimisation with 0 and
// the similarity untouched; the first pass's outliers are already dropped. Exactly 10 go on.
TEST(transform_optimizer, at_least_ten_matches_must_survive_the_first_pass) {
    struct test_case {
        unsigned int num_matches;
        unsigned int num_outliers;
        unsigned int expected;
    };
    for (const test_case& c : {test_case{9, 0, 0}, test_case{12, 3, 0}, test_case{13, 3, 10}}) {
        SCOPED_TRACE(c.num_matches);
        // Exact keypoints and a start near the truth, so that the count alone decides.
        auto opts = posed_options(c.num_matches, c.num_outliers);
        opts.pixel_noise = 0.0;
        similar_keyframe_pair pair(opts);
        std::vector<data::landmark*> matched = pair.matches();
        const util::sim3 start = perturbed(pair.opts.sim3_12, 0.05);
        util::sim3 sim3_12 = start;

        const unsigned int num_inliers = transform_optimizer(false, 10).optimize(
            pair.keyfrm_1.get(), pair.keyfrm_2.get(), matched, sim3_12, chi_sq);

        EXPECT_EQ(num_inliers, c.expected);
        for (size_t i = 0; i < matched.size(); ++i) {
            EXPECT_EQ(matched[i] == nullptr, static_cast<bool>(pair.is_outlier[i])) << i;
        }
        const bool unchanged = sim3_12.to_homogeneous_matrix() == start.to_homogeneous_matrix();
        EXPECT_EQ(unchanged, c.expected == 0);
    }
}

TEST(transform_optimizer, a_fixed_scale_comes_back_unchanged) {
    similar_keyframe_pair pair(posed_options(40, 0));
    std::vector<data::landmark*> matched = pair.matches();
    util::sim3 sim3_12 = perturbed(pair.opts.sim3_12);
    const double start_scale = sim3_12.scale();
    const unsigned int num_inliers = transform_optimizer(true, 10).optimize(
        pair.keyfrm_1.get(), pair.keyfrm_2.get(), matched, sim3_12, chi_sq);
    EXPECT_GT(num_inliers, 0u);
    EXPECT_EQ(sim3_12.scale(), start_scale);
}

// A landmark of keyframe 2 that keyframe 2 no longer observes, and an index where keyframe 1 has
// no landmark, are not used and stay as they were.
TEST(transform_optimizer, unusable_matches_stay_untouched) {
    similar_keyframe_pair pair(posed_options(30, 0));
    std::vector<data::landmark*> matched = pair.matches();
    const std::unique_ptr<data::landmark> unobserved =
        pair.make_unobserved_landmark_2(Eigen::Vector3d(5.0, 0.0, 1.0));
    matched[5] = unobserved.get();
    pair.keyfrm_1->erase_landmark_with_index(6);
    // A longer list than keyframe 1's landmark slots: the entries beyond them are not used.
    matched.push_back(pair.lms_2[0].get());
    util::sim3 sim3_12 = perturbed(pair.opts.sim3_12);

    const unsigned int num_inliers = transform_optimizer(false, 10).optimize(
        pair.keyfrm_1.get(), pair.keyfrm_2.get(), matched, sim3_12, chi_sq);

    EXPECT_GE(num_inliers, 26u);
    EXPECT_LE(num_inliers, 28u);
    EXPECT_EQ(matched[5], unobserved.get());
    EXPECT_EQ(matched[6], pair.lms_2[6].get());
    EXPECT_EQ(matched.back(), pair.lms_2[0].get());
}

// The first pass drops a match that reaches the bound: two matches of a point on the optical
// axis whose keypoints in keyframe 1 lie 3 pixels to either side (chi2 exactly 9 at the bound 9,
// their pulls cancelling exactly) beside twelve exact ones, with identity poses and similarity
// and positions whose projections are exact in floating point, so that nothing moves.
TEST(transform_optimizer, the_first_pass_drops_a_match_exactly_at_the_bound) {
    const testing::optimization_scene empty;
    testing::bundle_adjustment_map map(empty, 0.0, 0.0, 0.0, 1);
    std::vector<Eigen::Vector3d> points;
    for (int k = 0; k < 12; ++k) {
        points.emplace_back(0.5 * (k % 4) - 0.75, 0.5 * (k / 4) - 0.5, 2.0);
    }
    points.emplace_back(0.0, 0.0, 2.0);
    points.emplace_back(0.0, 0.0, 2.0);
    // u = 500 x / 2 + 320 and v = 500 y / 2 + 240, exact for these positions.
    std::vector<cv::KeyPoint> keypts_2;
    for (const auto& point : points) {
        keypts_2.emplace_back(static_cast<float>(250.0 * point.x() + 320.0),
                              static_cast<float>(250.0 * point.y() + 240.0), 31.0f, 0.0f, 0.0f, 0);
    }
    std::vector<cv::KeyPoint> keypts_1 = keypts_2;
    keypts_1[12].pt.x += 3.0f;
    keypts_1[13].pt.x -= 3.0f;
    const util::se3quat identity;
    data::keyframe* keyfrm_1 = map.add_keyframe(identity, keypts_1);
    data::keyframe* keyfrm_2 = map.add_keyframe(identity, keypts_2);
    std::vector<data::landmark*> matched;
    for (unsigned int idx = 0; idx < points.size(); ++idx) {
        for (data::keyframe* keyfrm : {keyfrm_1, keyfrm_2}) {
            auto* lm = new data::landmark(points[idx], keyfrm, &map.map_db);
            map.map_db.add_landmark(lm);
            lm->add_observation(keyfrm, idx);
            keyfrm->add_landmark(lm, idx);
            if (keyfrm == keyfrm_2) {
                matched.push_back(lm);
            }
        }
    }
    util::sim3 sim3_12(Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), 1.0);

    EXPECT_EQ(transform_optimizer(false, 10).optimize(keyfrm_1, keyfrm_2, matched, sim3_12, 9.0f),
              12u);
    EXPECT_EQ(matched[12], nullptr);
    EXPECT_EQ(matched[13], nullptr);
    EXPECT_NE(matched[11], nullptr);
}

}  // namespace
}  // namespace optimize
}  // namespace kestrel
