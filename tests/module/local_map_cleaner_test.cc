#include "kestrel/module/local_map_cleaner.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/data/graph_node.h"
#include "tests/support/local_map_scene.h"
#include "tests/support/map_objects.h"

namespace kestrel {
namespace module {
namespace {

// Fresh landmarks outside any map, created by keyframe 10 and observed by some of a few
// keyframes.
class fresh_landmarks : public ::testing::Test {
protected:
    void SetUp() override {
        for (unsigned int id = 0; id < 4; ++id) {
            keyfrms.push_back(
                testing::make_keyframe(10 + id, camera.get(), 4, nullptr, nullptr, nullptr));
        }
    }

    // A landmark of keyframe 10 found `num_found` times in `num_visible`, observed by the first
    // `num_observers` keyframes.
    data::landmark* make_landmark(const unsigned int num_visible, const unsigned int num_found,
                                  const unsigned int num_observers) {
        lms.push_back(std::make_unique<data::landmark>(
            static_cast<unsigned int>(lms.size()), 10, Eigen::Vector3d(0, 0, 5),
            keyfrms.front().get(), num_visible, num_found, nullptr));
        for (unsigned int i = 0; i < num_observers; ++i) {
            lms.back()->add_observation(keyfrms.at(i).get(),
                                        static_cast<unsigned int>(lms.size()) % 4);
        }
        cleaner.add_fresh_landmark(lms.back().get());
        return lms.back().get();
    }

    std::unique_ptr<camera::perspective> camera = testing::make_map_camera();
    std::vector<std::unique_ptr<data::keyframe>> keyfrms;
    std::vector<std::unique_ptr<data::landmark>> lms;
    local_map_cleaner cleaner{true};
};

TEST_F(fresh_landmarks, a_low_found_ratio_erases_at_once_whatever_the_age) {
    auto* rarely_found = make_landmark(100, 29, 3);
    auto* found_enough = make_landmark(10, 3, 3);
    EXPECT_EQ(cleaner.remove_redundant_landmarks(10), 1u);
    EXPECT_TRUE(rarely_found->will_be_erased());
    EXPECT_FALSE(found_enough->will_be_erased());
    EXPECT_EQ(cleaner.get_fresh_landmarks().size(), 1u);
}

TEST_F(fresh_landmarks, too_few_observers_two_keyframes_on_erase_and_the_watch_ends_after_three) {
    auto* two_observers = make_landmark(1, 1, 2);
    auto* three_observers = make_landmark(1, 1, 3);

    EXPECT_EQ(cleaner.remove_redundant_landmarks(11), 0u);
    EXPECT_FALSE(two_observers->will_be_erased());

    EXPECT_EQ(cleaner.remove_redundant_landmarks(12), 1u);
    EXPECT_TRUE(two_observers->will_be_erased());
    EXPECT_FALSE(three_observers->will_be_erased());
    EXPECT_EQ(cleaner.get_fresh_landmarks().size(), 1u);

    // Confirmed at keyframe 13: it leaves the watch and stays.
    EXPECT_EQ(cleaner.remove_redundant_landmarks(13), 0u);
    EXPECT_TRUE(cleaner.get_fresh_landmarks().empty());
    EXPECT_FALSE(three_observers->will_be_erased());
}

TEST_F(fresh_landmarks, an_already_erased_landmark_leaves_the_watch_uncounted) {
    auto* erased = make_landmark(100, 1, 2);
    erased->prepare_for_erasing();
    EXPECT_EQ(cleaner.remove_redundant_landmarks(20), 0u);
    EXPECT_TRUE(cleaner.get_fresh_landmarks().empty());
}

// Seven keyframes close together on the sideways path that all see the same points, with
// landmarks observed by all of them: every observation is redundant.
class redundant_keyframes : public ::testing::Test {
protected:
    void build() {
        map.sample_points(map.sideways_pose(15), 150, 5);
        for (unsigned int i = 0; i < 7; ++i) {
            map.add_keyframe(map.sideways_pose(5 * i), 0);
        }
        map.add_landmarks(map.keyfrms, 2);
        map.connect_keyframes();
        cleaner.set_origin_keyframe_id(0);
    }

    testing::local_map_scene map;
    local_map_cleaner cleaner{true};
};

TEST_F(redundant_keyframes,
       erases_covisible_keyframes_but_the_origin_and_the_two_before_the_current) {
    build();
    unsigned int num_valid = 0;
    unsigned int num_redundant = 0;
    cleaner.count_redundant_observations(map.keyfrms[3], num_valid, num_redundant);
    ASSERT_GT(num_valid, 100u);
    EXPECT_GE(static_cast<float>(num_redundant), 0.9f * static_cast<float>(num_valid));

    EXPECT_EQ(cleaner.remove_redundant_keyframes(map.keyfrms[6]), 3u);
    EXPECT_FALSE(map.keyfrms[0]->will_be_erased());
    for (const unsigned int id : {1u, 2u, 3u}) {
        EXPECT_TRUE(map.keyfrms[id]->will_be_erased()) << id;
    }
    for (const unsigned int id : {4u, 5u, 6u}) {
        EXPECT_FALSE(map.keyfrms[id]->will_be_erased()) << id;
    }
    EXPECT_EQ(map.map_db.get_num_keyframes(), 4u);
}

TEST_F(redundant_keyframes, a_pinned_keyframe_stays_and_is_not_counted) {
    build();
    map.keyfrms[2]->set_not_to_be_erased();
    EXPECT_EQ(cleaner.remove_redundant_keyframes(map.keyfrms[6]), 2u);
    EXPECT_FALSE(map.keyfrms[2]->will_be_erased());
    EXPECT_TRUE(map.keyfrms[3]->will_be_erased());
}

TEST_F(redundant_keyframes, a_keyframe_still_a_triangulation_partner_of_the_current_one_stays) {
    // Keyframes 10 cm apart, then one 6 cm from the current one and two a centimetre apart (as a
    // camera makes them where it sees few mapped points). Triangulation needs 0.02 of the 2.5 m
    // depth, 5 cm; keyframe 3, three ids below the current one, is kept until the current one is
    // half as far again from it, 7.5 cm, while keyframe 2, 13 cm away, goes.
    map.sample_points(map.sideways_pose(15), 150, 5);
    for (const unsigned int index : {0u, 10u, 20u, 27u, 31u, 32u, 33u}) {
        map.add_keyframe(map.sideways_pose(index), 0);
    }
    map.add_landmarks(map.keyfrms, 2);
    map.connect_keyframes();
    cleaner.set_origin_keyframe_id(0);

    EXPECT_EQ(cleaner.remove_redundant_keyframes(map.keyfrms[6]), 2u);
    EXPECT_TRUE(map.keyfrms[1]->will_be_erased());
    EXPECT_TRUE(map.keyfrms[2]->will_be_erased());
    EXPECT_FALSE(map.keyfrms[3]->will_be_erased());
}

TEST_F(redundant_keyframes, observers_two_levels_coarser_do_not_make_an_observation_redundant) {
    testing::local_map_scene coarse_map;
    coarse_map.sample_points(coarse_map.sideways_pose(15), 150, 5);
    for (unsigned int i = 0; i < 7; ++i) {
        // Keyframe 3 at level 0, the others two levels coarser.
        coarse_map.add_keyframe(coarse_map.sideways_pose(5 * i), i == 3 ? 0 : 2);
    }
    coarse_map.add_landmarks(coarse_map.keyfrms, 2);
    coarse_map.connect_keyframes();

    unsigned int num_valid = 0;
    unsigned int num_redundant = 0;
    cleaner.count_redundant_observations(coarse_map.keyfrms[3], num_valid, num_redundant);
    EXPECT_GT(num_valid, 100u);
    EXPECT_EQ(num_redundant, 0u);
    // Seen from a level-2 keyframe, level-0 observers are finer and do count.
    cleaner.count_redundant_observations(coarse_map.keyfrms[1], num_valid, num_redundant);
    EXPECT_GE(static_cast<float>(num_redundant), 0.9f * static_cast<float>(num_valid));

    EXPECT_FALSE(coarse_map.keyfrms[3]->will_be_erased());
    cleaner.remove_redundant_keyframes(coarse_map.keyfrms[6]);
    EXPECT_FALSE(coarse_map.keyfrms[3]->will_be_erased());
    EXPECT_TRUE(coarse_map.keyfrms[2]->will_be_erased());
}

}  // namespace
}  // namespace module
}  // namespace kestrel
