/*
 * Checks that a lost frame gets its pose back from a bag-of-words database of keyframes, and that
 * a place without a matching keyframe is refused. The fixture tests share one rendered map, while
 * the two plain tests build their own empty databases. Frames are made afresh for each attempt,
 * because relocalizing writes the pose validity, the pose and the landmark links into the frame it
 * is given.
 */
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/data/map_database.h"
#include "kestrel/match/bow_tree.h"
#include "kestrel/module/relocalizer.h"
#include "tests/support/relocalization_map.h"

namespace kestrel {
namespace {

using testing::nudge_camera;
using testing::relocalization_map;

// The map is static, built once before the first fixture test and deleted after the last, so a
// test that changed it would affect those that run later.
class relocalizer_test : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        map_ = new relocalization_map();
        // Two opposite walls of the room.
        map_->add_keyframe(map_->loop_pose(0));
        // Added second, so this is keyframe(1), which the match-count test looks up; swapping the
        // two additions would break that test.
        map_->add_keyframe(map_->loop_pose(map_->loop_size() / 2));
    }
    static void TearDownTestSuite() {
        delete map_;
        map_ = nullptr;
    }

    static relocalization_map* map_;
};

relocalization_map* relocalizer_test::map_ = nullptr;

TEST_F(relocalizer_test, relocalizes_a_frame_near_a_keyframe) {
    const Eigen::Matrix4d cam_to_world = nudge_camera(map_->loop_pose(map_->loop_size() / 2));
    auto frm = map_->make_lost_frame(cam_to_world);
    const module::relocalizer relocalizer(map_->bow_db());
    ASSERT_TRUE(relocalizer.relocalize(frm));

    EXPECT_TRUE(frm.pose_is_valid);
    const Eigen::Matrix4d true_pose_cw = testing::to_cam_pose(cam_to_world);
    // The product is the identity when both rotations agree, so its angle is the remaining error,
    // converted here from radians to degrees.
    const Eigen::Matrix3d rot_error = frm.rot_cw.transpose() * true_pose_cw.block<3, 3>(0, 0);
    EXPECT_LT(Eigen::AngleAxisd(rot_error).angle() * 180.0 / M_PI, 0.5);
    EXPECT_LT((frm.get_cam_center() - cam_to_world.block<3, 1>(0, 3)).norm(), 0.03);

    // At least the minimum of valid observations, and none linked as an outlier.
    unsigned int num_links = 0;
    // An assertion that stops the test, since the loop below indexes the links by keypoint number.
    ASSERT_EQ(frm.landmarks.size(), frm.n_keypts);
    for (unsigned int idx = 0; idx < frm.n_keypts; ++idx) {
        if (frm.landmarks[idx]) {
            ++num_links;
            EXPECT_FALSE(frm.outlier_flags.at(idx)) << idx;
        }
    }
    EXPECT_GE(num_links, 50u);
}

TEST_F(relocalizer_test, refuses_a_frame_of_an_unseen_place) {
    // A side wall, a quarter of the way round the loop, is in no keyframe.
    auto frm = map_->make_lost_frame(map_->loop_pose(map_->loop_size() / 4));
    // Set beforehand so that the check at the end proves the failed attempt cleared the flag.
    frm.pose_is_valid = true;
    const module::relocalizer relocalizer(map_->bow_db());
    EXPECT_FALSE(relocalizer.relocalize(frm));
    EXPECT_FALSE(frm.pose_is_valid);
}

TEST_F(relocalizer_test, a_candidate_needs_the_minimum_of_bow_matches) {
    const Eigen::Matrix4d cam_to_world = nudge_camera(map_->loop_pose(map_->loop_size() / 2));
    auto probe = map_->make_lost_frame(cam_to_world);
    // The probe goes straight to the matcher and never through the relocalizer, so its
    // bag-of-words vector has to be computed here.
    probe.compute_bow();
    // The keyframe the frame was rendered near has the most matches of all candidates.
    std::vector<data::landmark*> matched;
    const match::bow_tree bow_matcher(0.75f, true);
    const unsigned int num_matches =
        bow_matcher.match_frame_to_keyframe(map_->keyframe(1), probe, matched);
    ASSERT_GT(num_matches, 50u);

    // The limit is inclusive: with 80 matches, a minimum of 80 still succeeds and 81 refuses the
    // candidate.
    for (const unsigned int min_num_bow_matches : {num_matches, num_matches + 1}) {
        SCOPED_TRACE(min_num_bow_matches);
        auto frm = map_->make_lost_frame(cam_to_world);
        const module::relocalizer relocalizer(map_->bow_db(), 0.75, 0.9, min_num_bow_matches, 50);
        EXPECT_EQ(relocalizer.relocalize(frm), min_num_bow_matches == num_matches);
    }
}

TEST_F(relocalizer_test, a_pose_without_enough_valid_observations_is_refused) {
    // PnP succeeds on the keyframe's matches, but no optimisation can reach this many inliers.
    const Eigen::Matrix4d cam_to_world = nudge_camera(map_->loop_pose(map_->loop_size() / 2));
    auto frm = map_->make_lost_frame(cam_to_world);
    // A frame of 500 keypoints would need 1000 valid observations, yet it holds just one landmark
    // link per keypoint.
    const module::relocalizer relocalizer(map_->bow_db(), 0.75, 0.9, 20, 2 * frm.n_keypts);
    EXPECT_FALSE(relocalizer.relocalize(frm));
    EXPECT_FALSE(frm.pose_is_valid);
}

TEST(relocalizer, an_empty_database_gives_no_candidate_and_keeps_the_pose_validity) {
    relocalization_map empty_map;
    auto frm = empty_map.make_lost_frame(empty_map.loop_pose(0));
    frm.pose_is_valid = true;
    const module::relocalizer relocalizer(empty_map.bow_db());
    EXPECT_FALSE(relocalizer.relocalize(frm));
    // With no candidate the flag keeps its earlier value, unlike after a candidate has failed,
    // though the bag-of-words vector has been computed by then.
    EXPECT_TRUE(frm.pose_is_valid);
    EXPECT_FALSE(frm.bow_vec.empty());
}

TEST(relocalizer, valid_indices_skip_null_and_erased_landmarks) {
    data::map_database map_db;
    auto* valid_1 = new data::landmark(1, 0, Eigen::Vector3d(0, 0, 1), nullptr, 1, 1, &map_db);
    auto* erased = new data::landmark(2, 0, Eigen::Vector3d(0, 0, 2), nullptr, 1, 1, &map_db);
    auto* valid_2 = new data::landmark(3, 0, Eigen::Vector3d(0, 0, 3), nullptr, 1, 1, &map_db);
    for (auto* lm : {valid_1, erased, valid_2}) {
        map_db.add_landmark(lm);
    }
    erased->prepare_for_erasing();
    ASSERT_TRUE(erased->will_be_erased());

    const std::vector<data::landmark*> matched = {nullptr, valid_1, erased, nullptr, valid_2};
    // The results are positions in the input: 0 and 3 are null and 2 is marked for erasing, which
    // leaves 1 and 4.
    EXPECT_EQ(module::relocalizer::extract_valid_indices(matched),
              (std::vector<unsigned int>{1, 4}));
    EXPECT_TRUE(module::relocalizer::extract_valid_indices({}).empty());
}

}  // namespace
}  // namespace kestrel
