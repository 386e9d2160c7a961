/*
 * Checks that landmarks projected into a keyframe are linked to free keypoints or merged with the
 * landmark already held there, and that the similarity search reports duplicates instead of
 * merging them. The tests place landmarks on chosen keyframes of a small scene, run the matcher
 * against a target keyframe, then read the result from both sides: the keyframe's slots and the
 * landmarks' observations. The returned count covers new links, merges and matches that change
 * nothing, so it cannot tell them apart without those checks. Landmarks must be in place, and
 * flagged where a test needs it, before the matcher runs.
 */
#include "kestrel/match/fuse.h"

#include <cmath>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/LU>

#include "tests/support/local_map_scene.h"

namespace kestrel {
namespace match {
namespace {

// Five keyframes 10 cm apart on the sideways path seeing the same points.
class fuse_test : public ::testing::Test {
protected:
    // The points are sampled from the pose that keyframe 2 gets (10 * 2 = 20), the middle of the
    // five, which is the target in most tests.
    void SetUp() override {
        map.sample_points(map.sideways_pose(20), 120, 11);
        for (unsigned int i = 0; i < 5; ++i) {
            map.add_keyframe(map.sideways_pose(10 * i));
        }
    }

    // The points that every keyframe sees.
    std::vector<std::size_t> common_points() const {
        std::vector<std::size_t> common;
        for (std::size_t point = 0; point < map.points.size(); ++point) {
            bool seen_by_all = true;
            for (const auto* keyfrm : map.keyfrms) {
                // A negative index means the keyframe has no keypoint of the point. Later tests
                // cast this index to unsigned without checking it, which holds just for points
                // that pass here.
                seen_by_all = seen_by_all && 0 <= map.keypoint_of(keyfrm, point);
            }
            if (seen_by_all) {
                common.push_back(point);
            }
        }
        return common;
    }

    // Ids are positions in the order the keyframes were added, so 0 to 4 stay valid when a test
    // appends more. An id out of range throws from at().
    std::vector<data::keyframe*> keyframes(const std::vector<unsigned int>& ids) const {
        std::vector<data::keyframe*> keyfrms;
        for (const auto id : ids) {
            keyfrms.push_back(map.keyfrms.at(id));
        }
        return keyfrms;
    }

    // GoogleTest builds a new fixture for each test, so merges and erase flags do not carry over
    // from one test to the next. Within a test they do, which is why looping tests take a new
    // point per case.
    testing::local_map_scene map;
    const fuse matcher{0.6f, true};
};

TEST_F(fuse_test, landmarks_projected_on_free_keypoints_become_observed_there) {
    const auto lms = map.add_landmarks(keyframes({0, 1}), 2);
    ASSERT_GT(lms.size(), 80u);

    const unsigned int num_fused = matcher.merge_into_keyframe_from_list(map.keyfrms[2], lms, 3.0f);
    unsigned int num_attached = 0;
    for (std::size_t k = 0; k < lms.size(); ++k) {
        const int idx = lms[k]->get_index_in_keyframe(map.keyfrms[2]);
        if (idx < 0) {
            continue;
        }
        ++num_attached;
        EXPECT_EQ(map.keyfrms[2]->get_landmark(idx), lms[k]);
        // Keyframes 0 and 1 from the setup plus the newly linked keyframe 2.
        EXPECT_EQ(lms[k]->get_num_observations(), 3u);
    }
    EXPECT_EQ(num_fused, num_attached);
    // Integer arithmetic: with 81 landmarks the bound is 729 / 10 = 72, so at least 73 must be
    // attached. The earlier check for more than 80 landmarks keeps this share meaningful.
    EXPECT_GT(num_attached, 9 * lms.size() / 10);

    // Landmarks already observed by the keyframe are not projected again.
    EXPECT_EQ(matcher.merge_into_keyframe_from_list(map.keyfrms[2], lms, 3.0f), 0u);
}

TEST_F(fuse_test, of_two_duplicates_the_better_observed_survives_and_a_tie_keeps_the_projected) {
    struct duplicate_case {
        std::vector<unsigned int> projected_observers;
        std::vector<unsigned int> stored_observers;  // keyframe 2 is the target, always among them
        bool projected_survives;
    };
    // Observer counts, projected against stored: 2 to 1 and the tie 2 to 2 keep the projected
    // landmark, 1 to 2 and 2 to 3 keep the stored one.
    const std::vector<duplicate_case> cases = {
        {{0, 1}, {2}, true},
        {{0, 1}, {2, 3}, true},
        {{0}, {2, 3}, false},
        {{0, 1}, {2, 3, 4}, false},
    };
    const auto points = common_points();
    ASSERT_GE(points.size(), cases.size());

    for (std::size_t c = 0; c < cases.size(); ++c) {
        const auto& test_case = cases[c];
        const std::size_t point = points[c];
        auto* projected = map.add_landmark(point, keyframes(test_case.projected_observers));
        auto* stored = map.add_landmark(point, keyframes(test_case.stored_observers));
        const auto idx = static_cast<unsigned int>(map.keypoint_of(map.keyfrms[2], point));
        // Without a landmark in this slot the call would take the free-keypoint path and still
        // return 1, so the merge would go untested.
        ASSERT_EQ(map.keyfrms[2]->get_landmark(idx), stored);

        EXPECT_EQ(matcher.merge_into_keyframe_from_list(map.keyfrms[2], {projected}, 3.0f), 1u)
            << c;

        auto* survivor = test_case.projected_survives ? projected : stored;
        auto* replaced = test_case.projected_survives ? stored : projected;
        EXPECT_TRUE(replaced->will_be_erased()) << c;
        // The replaced landmark stays readable after the merge and leads to its survivor, so
        // holders of the old pointer can follow it.
        EXPECT_EQ(replaced->get_replaced(), survivor) << c;
        EXPECT_FALSE(survivor->will_be_erased()) << c;
        EXPECT_EQ(map.keyfrms[2]->get_landmark(idx), survivor) << c;
        // The survivor holds the observations of both.
        std::unordered_set<unsigned int> observers(test_case.projected_observers.begin(),
                                                   test_case.projected_observers.end());
        // The two lists are disjoint in each case, so the union has 3, 4, 3 and 5 observers in
        // turn.
        observers.insert(test_case.stored_observers.begin(), test_case.stored_observers.end());
        EXPECT_EQ(survivor->get_num_observations(), observers.size()) << c;
        for (const auto id : observers) {
            EXPECT_TRUE(survivor->is_observed_in_keyframe(map.keyfrms[id])) << c;
        }
    }
}

TEST_F(fuse_test, the_set_form_merges_the_same_way) {
    const auto points = common_points();
    ASSERT_FALSE(points.empty());
    // Three observers against one, so the projected landmark must survive. The flagged landmark
    // and the null pointer in the same set must be passed over without adding to the count.
    auto* projected = map.add_landmark(points[0], keyframes({0, 1, 3}));
    auto* stored = map.add_landmark(points[0], keyframes({2}));
    auto* erased = map.add_landmark(points[1], keyframes({0, 1}));
    erased->prepare_for_erasing();

    EXPECT_EQ(
        matcher.merge_into_keyframe_from_set(map.keyfrms[2], {projected, erased, nullptr}, 3.0f),
        1u);
    EXPECT_EQ(stored->get_replaced(), projected);
    EXPECT_EQ(erased->get_index_in_keyframe(map.keyfrms[2]), -1);
}

TEST_F(fuse_test, the_reprojection_bound_has_two_terms_for_a_mono_and_three_for_a_stereo_keypoint) {
    // Keyframe 5 holds one keypoint of a point that keyframes 0 and 1 observe, moved from the
    // landmark's projection by (dx, 0) in the image and by dr in the right x (at octave 0, where
    // the inverse sigma squared is 1). The bounds are 5.991 for two terms, 7.815 for three.
    struct bound_case {
        double dx;
        double dr;
        bool stereo;
        bool fused;
    };
    // The offset of sqrt(7), about 2.65 pixels, is below the margin of 3, so the error bound and
    // not the search window decides. The same offset fails as mono and passes as stereo, which
    // separates the two bounds.
    const std::vector<bound_case> cases = {
        {2.0, 0.0, false, true},              // e2 = 4
        {std::sqrt(7.0), 0.0, false, false},  // e2 = 7 > 5.991
        {std::sqrt(7.0), 0.0, true, true},    // e2 = 7 <= 7.815
        {2.0, 2.0, true, false},              // e2 = 4 + 4 > 7.815
    };
    const auto points = common_points();
    ASSERT_GE(points.size(), cases.size());
    const Eigen::Matrix4d pose = map.sideways_pose(20);
    for (std::size_t c = 0; c < cases.size(); ++c) {
        const auto& test_case = cases[c];
        auto* lm = map.add_landmark(points[c], keyframes({0, 1}));
        // The scene's pose places the camera in the world; projection needs the inverse, world to
        // camera.
        const Eigen::Matrix4d cam_pose = pose.inverse();
        Eigen::Vector2d reproj;
        float x_right = 0.0f;
        ASSERT_TRUE(map.camera->reproject_to_image(cam_pose.block<3, 3>(0, 0),
                                                   cam_pose.block<3, 1>(0, 3),
                                                   lm->get_pos_in_world(), reproj, x_right));
        // Moving x alone makes dx squared the whole image error. The last argument puts the
        // keypoint at octave 0.
        const cv::KeyPoint keypt(static_cast<float>(reproj(0) + test_case.dx),
                                 static_cast<float>(reproj(1)), 31.0f, 0.0f, 0.0f, 0);
        // A right x of -1 marks the keypoint as mono.
        const std::vector<float> right = {
            test_case.stereo ? static_cast<float>(x_right + test_case.dr) : -1.0f};
        // Each case gets its own keyframe with a single keypoint, so a link made in one case
        // cannot fill the slot of the next.
        auto* keyfrm = map.add_keyframe(pose, {keypt}, {points[c]}, right);

        EXPECT_EQ(matcher.merge_into_keyframe_from_list(keyfrm, {lm}, 3.0f),
                  test_case.fused ? 1u : 0u)
            << c;
        EXPECT_EQ(lm->is_observed_in_keyframe(keyfrm), test_case.fused) << c;
    }
}

TEST_F(fuse_test, a_match_on_a_slot_whose_landmark_is_being_erased_counts_and_changes_nothing) {
    // The slot's landmark is flagged while the keyframe still holds it, as when another thread
    // replaces it: both operations count the match and leave the slot as it is.
    const auto points = common_points();
    ASSERT_GE(points.size(), 2u);
    for (const bool through_similarity : {false, true}) {
        SCOPED_TRACE(through_similarity ? "through similarity" : "merge");
        // The second pass needs another point, because the first leaves its landmarks in the scene
        // and in keyframe 2's slot.
        const std::size_t point = points[through_similarity ? 1 : 0];
        auto* projected = map.add_landmark(point, keyframes({0, 1}));
        auto* stored = map.add_landmark(point, keyframes({3}));
        const auto idx = static_cast<unsigned int>(map.keypoint_of(map.keyfrms[2], point));
        // Sets the keyframe's side of the link alone: the landmark itself is observed from
        // keyframe 3. Flagging it next therefore leaves this slot filled, which the assertions
        // below confirm before the matcher runs.
        map.keyfrms[2]->add_landmark(stored, idx);
        stored->prepare_for_erasing();
        ASSERT_TRUE(stored->will_be_erased());
        ASSERT_EQ(map.keyfrms[2]->get_landmark(idx), stored);

        std::vector<data::landmark*> duplicated;
        const unsigned int num_fused =
            through_similarity
                ? matcher.find_duplicates_through_similarity(
                      map.keyfrms[2], map.keyfrms[2]->get_cam_pose(), {projected}, 4.0f, duplicated)
                : matcher.merge_into_keyframe_from_list(map.keyfrms[2], {projected}, 3.0f);
        EXPECT_EQ(num_fused, 1u);
        EXPECT_EQ(map.keyfrms[2]->get_landmark(idx), stored);
        EXPECT_FALSE(projected->is_observed_in_keyframe(map.keyfrms[2]));
        EXPECT_FALSE(projected->will_be_erased());
        EXPECT_EQ(stored->get_replaced(), nullptr);
        if (through_similarity) {
            // The result still has one entry for the projected landmark, but the flagged landmark
            // is not reported as its duplicate.
            EXPECT_EQ(duplicated, (std::vector<data::landmark*>{nullptr}));
        }
    }
}

TEST_F(fuse_test, duplicates_through_a_similarity_are_reported_not_merged) {
    const auto points = common_points();
    ASSERT_GE(points.size(), 2u);
    auto* loop_lm = map.add_landmark(points[0], keyframes({0, 1}));
    auto* duplicate = map.add_landmark(points[0], keyframes({2, 3}));
    auto* free_lm = map.add_landmark(points[1], keyframes({0, 1}));

    // The keyframe's own pose as the similarity, scaled by 2 (the scale is taken out).
    Eigen::Matrix4d sim3_cw = map.keyfrms[2]->get_cam_pose();
    // Scales rotation and translation together, as a similarity does. Scaling the rotation alone
    // would leave the translation halved once the factor of 2 is divided out, and the landmarks
    // would project elsewhere.
    sim3_cw.block<3, 4>(0, 0) *= 2.0;
    std::vector<data::landmark*> duplicated;
    // The count of 2 is one duplicate plus one new link, so it can exceed the number of non-null
    // entries in the vector.
    EXPECT_EQ(matcher.find_duplicates_through_similarity(map.keyfrms[2], sim3_cw,
                                                         {loop_lm, free_lm}, 4.0f, duplicated),
              2u);
    ASSERT_EQ(duplicated.size(), 2u);
    // Entries follow the order of the input list: index 0 belongs to loop_lm, and index 1 is null
    // because free_lm met an empty slot.
    EXPECT_EQ(duplicated[0], duplicate);
    EXPECT_EQ(duplicated[1], nullptr);
    EXPECT_FALSE(duplicate->will_be_erased());
    EXPECT_FALSE(loop_lm->will_be_erased());
    // The free keypoint now observes the second landmark.
    EXPECT_TRUE(free_lm->is_observed_in_keyframe(map.keyfrms[2]));
}

}  // namespace
}  // namespace match
}  // namespace kestrel
