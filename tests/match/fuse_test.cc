#include "kestrel/match/fuse.h"

#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/local_map_scene.h"

namespace kestrel {
namespace match {
namespace {

// Five keyframes 10 cm apart on the sideways path seeing the same points.
class fuse_test : public ::testing::Test {
protected:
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
                seen_by_all = seen_by_all && 0 <= map.keypoint_of(keyfrm, point);
            }
            if (seen_by_all) {
                common.push_back(point);
            }
        }
        return common;
    }

    std::vector<data::keyframe*> keyframes(const std::vector<unsigned int>& ids) const {
        std::vector<data::keyframe*> keyfrms;
        for (const auto id : ids) {
            keyfrms.push_back(map.keyfrms.at(id));
        }
        return keyfrms;
    }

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
        EXPECT_EQ(lms[k]->get_num_observations(), 3u);
    }
    EXPECT_EQ(num_fused, num_attached);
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
        ASSERT_EQ(map.keyfrms[2]->get_landmark(idx), stored);

        EXPECT_EQ(matcher.merge_into_keyframe_from_list(map.keyfrms[2], {projected}, 3.0f), 1u)
            << c;

        auto* survivor = test_case.projected_survives ? projected : stored;
        auto* replaced = test_case.projected_survives ? stored : projected;
        EXPECT_TRUE(replaced->will_be_erased()) << c;
        EXPECT_EQ(replaced->get_replaced(), survivor) << c;
        EXPECT_FALSE(survivor->will_be_erased()) << c;
        EXPECT_EQ(map.keyfrms[2]->get_landmark(idx), survivor) << c;
        // The survivor holds the observations of both.
        std::unordered_set<unsigned int> observers(test_case.projected_observers.begin(),
                                                   test_case.projected_observers.end());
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

TEST_F(fuse_test, duplicates_through_a_similarity_are_reported_not_merged) {
    const auto points = common_points();
    ASSERT_GE(points.size(), 2u);
    auto* loop_lm = map.add_landmark(points[0], keyframes({0, 1}));
    auto* duplicate = map.add_landmark(points[0], keyframes({2, 3}));
    auto* free_lm = map.add_landmark(points[1], keyframes({0, 1}));

    // The keyframe's own pose as the similarity, scaled by 2 (the scale is taken out).
    Eigen::Matrix4d sim3_cw = map.keyfrms[2]->get_cam_pose();
    sim3_cw.block<3, 4>(0, 0) *= 2.0;
    std::vector<data::landmark*> duplicated;
    EXPECT_EQ(matcher.find_duplicates_through_similarity(map.keyfrms[2], sim3_cw,
                                                         {loop_lm, free_lm}, 4.0f, duplicated),
              2u);
    ASSERT_EQ(duplicated.size(), 2u);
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
