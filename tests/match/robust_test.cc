#include "kestrel/match/robust.h"

#include <set>

#include <gtest/gtest.h>

#include "kestrel/data/frame.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/match/base.h"
#include "kestrel/solve/essential_solver.h"
#include "tests/support/frame_builder.h"
#include "tests/support/map_objects.h"
#include "tests/support/tracking_scene.h"

namespace kestrel {
namespace match {
namespace {

using testing::reprojection_offset;

// Two rendered views of the loop path with a short baseline, as keyframes with landmarks at
// their true points and, separately, as keyframes without landmarks (for triangulation).
class robust_on_scene : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scene_ = testing::make_tracking_scene(tools::path_kind::loop, 300, 310, 1500,
                                              &testing::scene_vocabulary())
                     .release();
        bare_1_ = new data::keyframe(scene_->reference.view.frame, nullptr, nullptr);
        bare_2_ = new data::keyframe(scene_->current.view.frame, nullptr, nullptr);
        scene_->reference.map();
        scene_->current.clear_frame_links();
    }
    static void TearDownTestSuite() {
        delete bare_1_;
        delete bare_2_;
        delete scene_;
    }

    // The fraction of pairs (frame index, keyframe index) whose keyframe landmark projects within
    // 3 pixels of the frame keypoint.
    static double correct_fraction(const std::vector<std::pair<int, int>>& pairs) {
        const data::frame& frm = scene_->current.view.frame;
        unsigned int correct = 0;
        for (const auto& pair : pairs) {
            const data::landmark* lm = scene_->reference.keyframe->get_landmark(pair.second);
            correct += reprojection_offset(*scene_->camera, frm.pose_cw, lm->get_pos_in_world(),
                                           frm.undist_keypts[pair.first]) < 3.0
                           ? 1
                           : 0;
        }
        return pairs.empty() ? 0.0 : static_cast<double>(correct) / pairs.size();
    }

    static testing::tracking_scene* scene_;
    static data::keyframe* bare_1_;
    static data::keyframe* bare_2_;
};

testing::tracking_scene* robust_on_scene::scene_ = nullptr;
data::keyframe* robust_on_scene::bare_1_ = nullptr;
data::keyframe* robust_on_scene::bare_2_ = nullptr;

// The exhaustive search pairs each frame keypoint at most once, by increasing frame index, and
// the essential-matrix check keeps the geometrically consistent part of it.
TEST_F(robust_on_scene, exhaustive_and_essential_checked_matches_are_true) {
    const data::frame& frm = scene_->current.view.frame;
    data::keyframe* const keyfrm = scene_->reference.keyframe.get();
    const robust matcher(0.8f, false);
    std::vector<std::pair<int, int>> pairs{{-1, -1}};
    const unsigned int num_pairs = matcher.match_exhaustively(frm, keyfrm, pairs);
    ASSERT_EQ(pairs.size(), num_pairs);
    EXPECT_GT(num_pairs, 200u);
    std::set<int> keyfrm_indices;
    for (unsigned int k = 0; k < pairs.size(); ++k) {
        if (0 < k) {
            EXPECT_LT(pairs[k - 1].first, pairs[k].first);
        }
        EXPECT_TRUE(keyfrm_indices.insert(pairs[k].second).second);
        EXPECT_NE(keyfrm->get_landmark(pairs[k].second), nullptr);
        EXPECT_LE(descriptor_distance(frm.descriptors.row(pairs[k].first),
                                      keyfrm->descriptors.row(pairs[k].second)),
                  hamming_thr_low);
    }
    const double exhaustive_fraction = correct_fraction(pairs);
    EXPECT_GT(exhaustive_fraction, 0.85);

    std::vector<data::landmark*> matched;
    const unsigned int num_checked = matcher.match_with_essential_check(frm, keyfrm, matched);
    ASSERT_EQ(matched.size(), frm.undist_keypts.size());
    EXPECT_GT(num_checked, 150u);
    EXPECT_LE(num_checked, num_pairs);
    std::vector<std::pair<int, int>> checked_pairs;
    for (unsigned int idx = 0; idx < matched.size(); ++idx) {
        if (matched[idx]) {
            checked_pairs.emplace_back(idx, matched[idx]->get_index_in_keyframe(keyfrm));
        }
    }
    EXPECT_EQ(checked_pairs.size(), num_checked);
    EXPECT_GE(correct_fraction(checked_pairs), exhaustive_fraction);
    EXPECT_GT(correct_fraction(checked_pairs), 0.95);
}

// Pairs for triangulation between two posed keyframes without landmarks lie on their epipolar
// lines and show the same scene point.
TEST_F(robust_on_scene, triangulation_pairs_show_the_same_point) {
    const Eigen::Matrix4d pose_1w = bare_1_->get_cam_pose();
    const Eigen::Matrix4d pose_2w = bare_2_->get_cam_pose();
    // E12 maps keyframe-2 bearings to epipolar normals in keyframe 1.
    const Eigen::Matrix3d E_12 = solve::essential_solver::compute_essential_from_poses(
        pose_2w.block<3, 3>(0, 0), pose_2w.block<3, 1>(0, 3), pose_1w.block<3, 3>(0, 0),
        pose_1w.block<3, 1>(0, 3));
    const robust matcher(0.0f, false);
    std::vector<std::pair<unsigned int, unsigned int>> pairs;
    const unsigned int num_pairs =
        matcher.match_keypoints_for_triangulation(bare_1_, bare_2_, E_12, pairs);
    ASSERT_EQ(pairs.size(), num_pairs);
    EXPECT_GT(num_pairs, 200u);

    const auto& truth_2 = scene_->current.view;
    unsigned int judged = 0;
    unsigned int correct = 0;
    std::set<unsigned int> taken;
    for (unsigned int k = 0; k < pairs.size(); ++k) {
        if (0 < k) {
            EXPECT_LT(pairs[k - 1].first, pairs[k].first);
        }
        EXPECT_TRUE(taken.insert(pairs[k].second).second);
        if (!truth_2.has_point[pairs[k].second]) {
            continue;
        }
        ++judged;
        correct +=
            reprojection_offset(*scene_->camera, pose_1w, truth_2.keypoint_points[pairs[k].second],
                                bare_1_->undist_keypoints[pairs[k].first]) < 3.0
                ? 1
                : 0;
    }
    EXPECT_GT(judged, 8 * num_pairs / 10);
    EXPECT_GT(correct, 9 * judged / 10);

    // Keypoints with landmarks take no part: the mapped keyframe pairs nothing it has mapped.
    std::vector<std::pair<unsigned int, unsigned int>> mapped_pairs;
    matcher.match_keypoints_for_triangulation(scene_->reference.keyframe.get(), bare_2_, E_12,
                                              mapped_pairs);
    for (const auto& pair : mapped_pairs) {
        EXPECT_EQ(scene_->reference.keyframe->get_landmark(pair.first), nullptr);
    }
    EXPECT_LT(mapped_pairs.size(), num_pairs);
}

// A keyframe with chosen keypoints and descriptors (distance to the zero descriptor = bits set),
// its camera centre at `centre` looking along +z, all keypoints under one vocabulary node.
std::unique_ptr<data::keyframe> make_posed_keyframe(camera::base* camera,
                                                    const std::vector<cv::Point2f>& points,
                                                    const std::vector<int>& bits,
                                                    const Eigen::Vector3d& centre,
                                                    const std::vector<float>& x_rights) {
    std::vector<cv::KeyPoint> keypts;
    cv::Mat descriptors(static_cast<int>(points.size()), 32, CV_8U, cv::Scalar(0));
    for (unsigned int k = 0; k < points.size(); ++k) {
        keypts.emplace_back(points[k], 31.0f, 0.0f, 0.0f, 0);
        for (int bit = 0; bit < bits[k]; ++bit) {
            descriptors.at<unsigned char>(static_cast<int>(k), bit / 8) |=
                static_cast<unsigned char>(1u << (bit % 8));
        }
    }
    std::vector<cv::KeyPoint> undist_keypts;
    camera->undistort_keypoints(keypts, undist_keypts);
    camera::eigen_alloc_vector_3d bearings;
    camera->convert_keypoints_to_bearings(undist_keypts, bearings);
    Eigen::Matrix4d cam_pose_cw = Eigen::Matrix4d::Identity();
    cam_pose_cw.block<3, 1>(0, 3) = -centre;
    const auto num = static_cast<unsigned int>(points.size());
    auto keyfrm = std::make_unique<data::keyframe>(
        0, 0, 0.0, cam_pose_cw, camera, 40.0f, num, keypts, undist_keypts, bearings, x_rights,
        std::vector<float>(num, -1.0f), descriptors, 8, 1.2f, nullptr, nullptr, nullptr);
    for (unsigned int k = 0; k < num; ++k) {
        keyfrm->feature_vector[1].push_back(k);
    }
    return keyfrm;
}

// Sideways motion: the epipolar line of a keypoint is its image row. The later of two equal
// candidates on the line wins, a candidate beyond the strict threshold or off the line never.
TEST(robust_crafted, triangulation_threshold_ties_and_epipolar_line) {
    const auto camera = testing::make_map_camera();
    const Eigen::Vector3d centre_2(1.0, 0.0, 0.0);
    const auto keyfrm_1 =
        make_posed_keyframe(camera.get(), {{300, 240}}, {0}, Eigen::Vector3d::Zero(), {-1.0f});
    const Eigen::Matrix4d pose_1w = keyfrm_1->get_cam_pose();
    struct test_case {
        std::vector<cv::Point2f> points;
        std::vector<int> bits;
        int expected;
    };
    const std::vector<test_case> cases = {
        {{{250, 240}, {200, 240}}, {30, 30}, 1},  // equal distances: the later one
        {{{200, 240}, {250, 240}}, {30, 31}, 0},  // a larger distance does not replace
        {{{250, 240}}, {51}, -1},                 // beyond 50
        {{{250, 240}}, {50}, 0},                  // at 50
        {{{250, 300}, {200, 240}}, {5, 40}, 1},   // the closer one is off the line
    };
    for (const auto& c : cases) {
        const auto keyfrm_2 = make_posed_keyframe(camera.get(), c.points, c.bits, centre_2,
                                                  std::vector<float>(c.points.size(), -1.0f));
        const Eigen::Matrix4d pose_2w = keyfrm_2->get_cam_pose();
        const Eigen::Matrix3d E_12 = solve::essential_solver::compute_essential_from_poses(
            pose_2w.block<3, 3>(0, 0), pose_2w.block<3, 1>(0, 3), pose_1w.block<3, 3>(0, 0),
            pose_1w.block<3, 1>(0, 3));
        const robust matcher(0.0f, false);
        std::vector<std::pair<unsigned int, unsigned int>> pairs;
        const unsigned int num =
            matcher.match_keypoints_for_triangulation(keyfrm_1.get(), keyfrm_2.get(), E_12, pairs);
        if (c.expected < 0) {
            EXPECT_EQ(num, 0u) << c.bits[0];
            EXPECT_TRUE(pairs.empty());
        } else {
            ASSERT_EQ(num, 1u) << c.bits[0];
            EXPECT_EQ(pairs[0], std::make_pair(0u, static_cast<unsigned int>(c.expected)));
        }
    }
}

// Forward motion puts the epipole at the principal point: a monocular candidate 2 pixels from it
// (on the epipolar line) is refused, a stereo keypoint bypasses the test. A bearing far on
// either side of the epipolar plane is refused as well.
TEST(robust_crafted, triangulation_epipole_test_and_both_sides_of_the_plane) {
    const auto camera = testing::make_map_camera();
    const Eigen::Vector3d centre_2(0.0, 0.0, -1.0);
    for (const float x_right_1 : {-1.0f, 300.0f}) {
        const auto keyfrm_1 = make_posed_keyframe(camera.get(), {{400, 240}}, {0},
                                                  Eigen::Vector3d::Zero(), {x_right_1});
        const auto keyfrm_2 = make_posed_keyframe(camera.get(), {{322, 240}, {360, 240}}, {10, 20},
                                                  centre_2, {-1.0f, -1.0f});
        const Eigen::Matrix4d pose_1w = keyfrm_1->get_cam_pose();
        const Eigen::Matrix4d pose_2w = keyfrm_2->get_cam_pose();
        const Eigen::Matrix3d E_12 = solve::essential_solver::compute_essential_from_poses(
            pose_2w.block<3, 3>(0, 0), pose_2w.block<3, 1>(0, 3), pose_1w.block<3, 3>(0, 0),
            pose_1w.block<3, 1>(0, 3));
        const robust matcher(0.0f, false);
        std::vector<std::pair<unsigned int, unsigned int>> pairs;
        ASSERT_EQ(
            matcher.match_keypoints_for_triangulation(keyfrm_1.get(), keyfrm_2.get(), E_12, pairs),
            1u);
        EXPECT_EQ(pairs[0].second, x_right_1 < 0 ? 1u : 0u);
    }

    // Sideways motion; candidates 60 pixels above and below the row lie far from the plane.
    const auto keyfrm_1 =
        make_posed_keyframe(camera.get(), {{300, 240}}, {0}, Eigen::Vector3d::Zero(), {-1.0f});
    const auto keyfrm_2 = make_posed_keyframe(camera.get(), {{250, 180}, {250, 300}}, {1, 1},
                                              Eigen::Vector3d(1.0, 0.0, 0.0), {-1.0f, -1.0f});
    const Eigen::Matrix4d pose_1w = keyfrm_1->get_cam_pose();
    const Eigen::Matrix4d pose_2w = keyfrm_2->get_cam_pose();
    const Eigen::Matrix3d E_12 = solve::essential_solver::compute_essential_from_poses(
        pose_2w.block<3, 3>(0, 0), pose_2w.block<3, 1>(0, 3), pose_1w.block<3, 3>(0, 0),
        pose_1w.block<3, 1>(0, 3));
    const robust matcher(0.0f, false);
    std::vector<std::pair<unsigned int, unsigned int>> pairs;
    EXPECT_EQ(
        matcher.match_keypoints_for_triangulation(keyfrm_1.get(), keyfrm_2.get(), E_12, pairs), 0u);
}

// The exhaustive search: keyframe keypoints without a landmark are never matched; a frame
// keypoint taken by an earlier keyframe keypoint is skipped even when closer. With too few pairs
// for the essential solver the check gives nothing.
TEST(robust_crafted, exhaustive_taken_keypoints_and_too_few_pairs) {
    const auto camera = testing::make_map_camera();
    // Keyframe keypoint i sets its lowest i + 1 bits.
    const auto keyfrm = testing::make_keyframe(1, camera.get(), 40, nullptr, nullptr, nullptr);
    std::vector<std::unique_ptr<data::landmark>> lms;
    for (const unsigned int idx : {10u, 11u, 30u}) {
        lms.push_back(
            std::make_unique<data::landmark>(Eigen::Vector3d(0, 0, 5), keyfrm.get(), nullptr));
        keyfrm->add_landmark(lms.back().get(), idx);
    }
    // Frame keypoints equal to keyframe keypoints 11 and 20 and 30.
    data::frame frm = testing::build_frame(
        camera.get(),
        {cv::KeyPoint(100, 100, 31), cv::KeyPoint(200, 100, 31), cv::KeyPoint(300, 100, 31)});
    keyfrm->descriptors.row(11).copyTo(frm.descriptors.row(0));
    keyfrm->descriptors.row(20).copyTo(frm.descriptors.row(1));
    keyfrm->descriptors.row(30).copyTo(frm.descriptors.row(2));

    const robust matcher(0.8f, false);
    std::vector<std::pair<int, int>> pairs;
    // 10 takes frame keypoint 0 (distance 1, second 10); 11 finds it taken and 20 at distance 9
    // against a second of 19: frame keypoint 1; 30 its twin. Keypoint 20 has no landmark.
    EXPECT_EQ(matcher.match_exhaustively(frm, keyfrm.get(), pairs), 3u);
    const std::vector<std::pair<int, int>> expected = {{0, 10}, {1, 11}, {2, 30}};
    EXPECT_EQ(pairs, expected);

    std::vector<data::landmark*> matched{lms[0].get()};
    EXPECT_EQ(matcher.match_with_essential_check(frm, keyfrm.get(), matched), 0u);
    EXPECT_EQ(matched, std::vector<data::landmark*>(3, nullptr));
}

}  // namespace
}  // namespace match
}  // namespace kestrel
