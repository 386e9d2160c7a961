#include <cmath>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/solve/sim3_solver.h"
#include "tests/support/similar_keyframe_pair.h"

namespace kestrel {
namespace solve {
namespace {

using testing::similar_keyframe_pair;

similar_keyframe_pair::options posed_options() {
    similar_keyframe_pair::options opts;
    opts.cam_pose_1w = util::se3quat(
        Eigen::Quaterniond(Eigen::AngleAxisd(0.3, Eigen::Vector3d(0.0, 1.0, 0.2).normalized())),
        Eigen::Vector3d(1.0, 0.5, -2.0));
    opts.cam_pose_2w = util::se3quat(
        Eigen::Quaterniond(Eigen::AngleAxisd(-0.2, Eigen::Vector3d(1.0, 0.0, 0.3).normalized())),
        Eigen::Vector3d(-0.5, 0.2, 1.0));
    return opts;
}

double rotation_angle(const Eigen::Matrix3d& rot) { return Eigen::AngleAxisd(rot).angle(); }

TEST(sim3_solver, recovers_the_similarity_among_noise_and_outliers) {
    std::mt19937 ransac_engine(2);
    auto opts = posed_options();
    opts.num_matches = 200;
    opts.num_outliers = 60;
    opts.pixel_noise = 0.5;
    similar_keyframe_pair pair(opts);
    // Landmarks of keyframe 1 off their rays by about a pixel, as a map's triangulation leaves
    // them.
    std::mt19937 engine(3);
    std::normal_distribution<double> offset(0.0, 0.008);
    for (auto& lm : pair.lms_1) {
        lm->set_pos_in_world(lm->get_pos_in_world() +
                             Eigen::Vector3d(offset(engine), offset(engine), offset(engine)));
    }

    sim3_solver solver(pair.keyfrm_1.get(), pair.keyfrm_2.get(), pair.matches(), false, 20);
    solver.run_ransac(200, ransac_engine);

    ASSERT_TRUE(solver.has_solution());
    const util::sim3& truth = opts.sim3_12;
    EXPECT_LT(rotation_angle(truth.rotation().toRotationMatrix().transpose() *
                             solver.get_best_rotation()),
              0.01);
    EXPECT_NEAR(solver.get_best_scale(), truth.scale(), 0.02 * truth.scale());
    EXPECT_LT((solver.get_best_translation() - truth.translation()).norm(), 0.05);
}

// Three exact correspondences, so that every draw is the same sample: s21 = 2 is found as
// s12 = 0.5; with the scale fixed the scale is 1 (on points that agree with it).
TEST(sim3_solver, closed_form_of_three_exact_points_with_and_without_fixed_scale) {
    std::mt19937 ransac_engine(2);
    struct test_case {
        bool fix_scale;
        double true_scale;
    };
    for (const test_case& c : {test_case{false, 0.5}, test_case{true, 1.0}}) {
        SCOPED_TRACE(c.fix_scale);
        auto opts = posed_options();
        opts.num_matches = 3;
        opts.sim3_12 = util::sim3(
            Eigen::Quaterniond(Eigen::AngleAxisd(0.2, Eigen::Vector3d(0.3, 1.0, 0.0).normalized())),
            Eigen::Vector3d(0.1, 0.0, -0.2), c.true_scale);
        similar_keyframe_pair pair(opts);

        sim3_solver solver(pair.keyfrm_1.get(), pair.keyfrm_2.get(), pair.matches(), c.fix_scale,
                           3);
        solver.run_ransac(5, ransac_engine);

        ASSERT_TRUE(solver.has_solution());
        EXPECT_NEAR(solver.get_best_scale(), c.true_scale, 1e-5);
        EXPECT_LT((solver.get_best_rotation() - opts.sim3_12.rotation().toRotationMatrix()).norm(),
                  1e-6);
        EXPECT_LT((solver.get_best_translation() - opts.sim3_12.translation()).norm(), 1e-5);
    }
}

// 20 exact correspondences among 20 outliers: a best count of exactly the minimum is a solution,
// one fewer is not, and correspondences that cannot be used count for nothing.
TEST(sim3_solver, validity_at_the_minimum_number_of_inliers) {
    std::mt19937 ransac_engine(2);
    enum class spoil { nothing, erase_landmark_1, erase_landmark_2, unobserved_landmark_2 };
    struct test_case {
        const char* name;
        unsigned int num_exact;
        unsigned int min_num_inliers;
        spoil spoiled;
        bool valid;
    };
    const std::vector<test_case> cases = {
        {"count equal to the minimum", 20, 20, spoil::nothing, true},
        {"count one below the minimum", 20, 21, spoil::nothing, false},
        {"21 with one landmark of keyframe 1 erased", 21, 21, spoil::erase_landmark_1, false},
        {"21 with one landmark of keyframe 2 erased", 21, 21, spoil::erase_landmark_2, false},
        {"21 with one landmark unobserved in keyframe 2", 21, 21, spoil::unobserved_landmark_2,
         false},
        {"21 untouched", 21, 21, spoil::nothing, true},
        {"two correspondences", 2, 0, spoil::nothing, false},
    };
    for (const test_case& c : cases) {
        SCOPED_TRACE(c.name);
        auto opts = posed_options();
        const unsigned int num_outliers = c.num_exact < 3 ? 0 : 20;
        opts.num_matches = c.num_exact + num_outliers;
        opts.num_outliers = num_outliers;
        similar_keyframe_pair pair(opts);
        std::vector<data::landmark*> matched = pair.matches();
        std::unique_ptr<data::landmark> unobserved;
        const unsigned int last = opts.num_matches - 1;
        switch (c.spoiled) {
            case spoil::nothing:
                break;
            case spoil::erase_landmark_1:
                pair.lms_1[last]->prepare_for_erasing();
                break;
            case spoil::erase_landmark_2:
                pair.lms_2[last]->prepare_for_erasing();
                break;
            case spoil::unobserved_landmark_2:
                unobserved = pair.make_unobserved_landmark_2(pair.pts_2[last]);
                matched[last] = unobserved.get();
                break;
        }

        sim3_solver solver(pair.keyfrm_1.get(), pair.keyfrm_2.get(), matched, false,
                           c.min_num_inliers);
        solver.run_ransac(200, ransac_engine);

        EXPECT_EQ(solver.has_solution(), c.valid);
        // The best hypothesis counts every exact correspondence, also below the minimum.
        if (c.spoiled == spoil::nothing && c.num_exact >= 3) {
            EXPECT_EQ(solver.get_best_num_inliers(), c.num_exact);
        }
        if (!c.valid) {
            EXPECT_TRUE(solver.get_best_rotation().isZero());
            EXPECT_TRUE(solver.get_best_translation().isZero());
            EXPECT_EQ(solver.get_best_scale(), 0.0f);
        }
    }
}

// 20 exact correspondences and 10 whose landmark of keyframe 2 is off by 3.3 pixels in both
// images (10.89 px^2) in random directions, which no similarity absorbs: outside the bound of
// level 0 (9.21), inside that of level 1 (9.21 x 1.44 = 13.26).
TEST(sim3_solver, inlier_bound_grows_with_the_pyramid_level) {
    std::mt19937 ransac_engine(2);
    for (const int octave : {0, 1}) {
        SCOPED_TRACE(octave);
        similar_keyframe_pair::options opts;
        opts.num_matches = 30;
        opts.sim3_12 =
            util::sim3(Eigen::Quaterniond::Identity(), Eigen::Vector3d(0.1, 0.0, 0.0), 1.0);
        opts.octave_1 = octave;
        opts.octave_2 = octave;
        similar_keyframe_pair pair(opts);
        std::mt19937 engine(5);
        std::uniform_real_distribution<double> direction(0.0, 2.0 * M_PI);
        for (unsigned int i = 20; i < 30; ++i) {
            const Eigen::Vector3d pos = pair.pts_2[i];
            const double angle = direction(engine);
            const double shift = 3.3 * pos(2) / 500.0;
            pair.lms_2[i]->set_pos_in_world(
                pos + Eigen::Vector3d(shift * std::cos(angle), shift * std::sin(angle), 0.0));
        }

        sim3_solver solver(pair.keyfrm_1.get(), pair.keyfrm_2.get(), pair.matches(), false, 30);
        solver.run_ransac(200, ransac_engine);

        EXPECT_EQ(solver.has_solution(), octave == 1);
    }
}

// 19 exact correspondences and 10 whose landmark of one keyframe lies on its camera's ray at half
// the true depth, as a bad triangulation leaves it: it reprojects onto its keypoint in that
// keyframe and tens of pixels off in the other, so it is an outlier of the true similarity. A
// similarity counting them would reach 29 inliers and pass the minimum of 20.
TEST(sim3_solver, a_match_that_fits_one_keyframe_only_is_an_outlier) {
    std::mt19937 ransac_engine(2);
    for (const bool moved_in_keyfrm_1 : {true, false}) {
        SCOPED_TRACE(moved_in_keyfrm_1 ? "landmark of keyframe 1 moved" : "of keyframe 2 moved");
        auto opts = posed_options();
        opts.num_matches = 29;
        // A sideways baseline, so that halving a depth moves the point far in the other image.
        opts.sim3_12 = util::sim3(opts.sim3_12.rotation(), Eigen::Vector3d(0.4, 0.1, 0.0), 0.8);
        opts.num_outliers = moved_in_keyfrm_1 ? 10 : 0;
        opts.outlier_depth_factor = 0.5;
        similar_keyframe_pair pair(opts);
        if (!moved_in_keyfrm_1) {
            for (unsigned int i = 0; i < 10; ++i) {
                pair.lms_2[i]->set_pos_in_world(
                    opts.cam_pose_2w.inverse().map(0.5 * pair.pts_2[i]));
            }
        }

        sim3_solver solver(pair.keyfrm_1.get(), pair.keyfrm_2.get(), pair.matches(), false, 20);
        solver.run_ransac(200, ransac_engine);

        EXPECT_FALSE(solver.has_solution());
        EXPECT_EQ(solver.get_best_num_inliers(), 19u);
    }
}

// The matches of a loop on the ring scene, recorded: the current keyframe sees on its right the
// strip of wall that the loop keyframe, 0.7 m further along, sees on its left. The true
// similarity is nearly a translation, which most matches fit within a pixel or two; a rotation
// by 40 degrees fits as many within their bounds, loosely, as a narrow strip allows. Counting
// inliers kept either, at random; the closer fit is kept in every run.
TEST(sim3_solver, a_close_fit_beats_a_loose_one_on_a_strip_of_wall) {
    const std::vector<similar_keyframe_pair::correspondence> recorded =
        similar_keyframe_pair::read_recorded("loop_strip_matches.txt");
    ASSERT_EQ(recorded.size(), 137u);
    similar_keyframe_pair pair(similar_keyframe_pair::options{}, recorded);

    for (unsigned int seed = 1; seed <= 10; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 ransac_engine(seed);
        sim3_solver solver(pair.keyfrm_1.get(), pair.keyfrm_2.get(), pair.matches(), false, 20);
        solver.run_ransac(200, ransac_engine);
        ASSERT_TRUE(solver.has_solution());
        EXPECT_LT(rotation_angle(solver.get_best_rotation()), 5.0 * M_PI / 180.0);
        EXPECT_NEAR(solver.get_best_translation().x(), 0.7, 0.1);
    }
}

TEST(sim3_solver, a_short_match_list_is_out_of_range) {
    similar_keyframe_pair pair(posed_options());
    std::vector<data::landmark*> matched = pair.matches();
    matched.pop_back();
    EXPECT_THROW(sim3_solver(pair.keyfrm_1.get(), pair.keyfrm_2.get(), matched, false, 20),
                 std::out_of_range);
}

// A landmark behind keyframe 2's camera has no projection and is never an inlier.
TEST(sim3_solver, a_point_behind_the_camera_is_an_outlier) {
    std::mt19937 ransac_engine(2);
    similar_keyframe_pair::options opts;
    opts.num_matches = 21;
    opts.sim3_12 = util::sim3(Eigen::Quaterniond::Identity(), Eigen::Vector3d(0.0, 0.0, 0.0), 1.0);
    similar_keyframe_pair pair(opts);
    // Keep the match consistent between the two maps but behind both cameras.
    const Eigen::Vector3d behind(0.1, 0.1, -3.0);
    pair.lms_1.back()->set_pos_in_world(behind);
    pair.lms_2.back()->set_pos_in_world(behind);

    sim3_solver solver(pair.keyfrm_1.get(), pair.keyfrm_2.get(), pair.matches(), false, 21);
    solver.run_ransac(200, ransac_engine);
    EXPECT_FALSE(solver.has_solution());
}

}  // namespace
}  // namespace solve
}  // namespace kestrel
