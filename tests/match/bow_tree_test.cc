#include "kestrel/match/bow_tree.h"

#include <gtest/gtest.h>

#include "kestrel/data/frame.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/match/base.h"
#include "tests/support/frame_builder.h"
#include "tests/support/map_objects.h"
#include "tests/support/tracking_scene.h"

namespace kestrel {
namespace match {
namespace {

using testing::reprojection_offset;

// Two rendered views a few frames apart along the loop, both turned into keyframes with
// landmarks at their true points; bag-of-words vectors from a vocabulary of the room.
class bow_tree_on_scene : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scene_ = testing::make_tracking_scene(tools::path_kind::loop, 300, 306, 1500,
                                              &testing::scene_vocabulary())
                     .release();
        scene_->reference.map();
        scene_->current.map();
    }
    static void TearDownTestSuite() {
        delete scene_;
        scene_ = nullptr;
    }

    static testing::tracking_scene* scene_;
};

testing::tracking_scene* bow_tree_on_scene::scene_ = nullptr;

// The relocaliser's and the tracker's search: frame keypoints get keyframe landmarks that
// project onto them, each at the strict threshold.
TEST_F(bow_tree_on_scene, frame_to_keyframe_finds_true_matches) {
    ASSERT_GT(scene_->current.view.frame.bow_feat_vec.size(), 10u);
    data::keyframe* const keyfrm = scene_->reference.keyframe.get();
    const data::frame& frm = scene_->current.view.frame;
    for (const float ratio : {0.7f, 0.75f}) {
        const bow_tree matcher(ratio, true);
        std::vector<data::landmark*> matched{nullptr};
        data::frame copy = frm;
        const unsigned int num_matches = matcher.match_frame_to_keyframe(keyfrm, copy, matched);
        ASSERT_EQ(matched.size(), frm.undist_keypts.size());
        EXPECT_GT(num_matches, 150u) << ratio;

        unsigned int num_entries = 0;
        unsigned int num_correct = 0;
        unsigned int num_far = 0;
        for (unsigned int idx = 0; idx < matched.size(); ++idx) {
            if (!matched[idx]) {
                continue;
            }
            ++num_entries;
            const double offset =
                reprojection_offset(*scene_->camera, frm.pose_cw, matched[idx]->get_pos_in_world(),
                                    frm.undist_keypts[idx]);
            num_correct += offset < 3.0 ? 1 : 0;
            num_far += offset > 50.0 ? 1 : 0;
            EXPECT_LE(descriptor_distance(matched[idx]->get_descriptor(), frm.descriptors.row(idx)),
                      hamming_thr_low);
        }
        EXPECT_EQ(num_entries, num_matches);
        EXPECT_GT(num_correct, 95 * num_entries / 100) << ratio;
        EXPECT_LE(num_far, num_entries / 100) << ratio;
    }
}

// The loop detector's search between two keyframes: each keyframe-2 landmark at most once.
TEST_F(bow_tree_on_scene, keyframe_pair_finds_true_matches_once_each) {
    data::keyframe* const keyfrm_1 = scene_->reference.keyframe.get();
    data::keyframe* const keyfrm_2 = scene_->current.keyframe.get();
    const bow_tree matcher(0.75f, true);
    std::vector<data::landmark*> matched;
    const unsigned int num_matches = matcher.match_keyframe_pair(keyfrm_1, keyfrm_2, matched);
    ASSERT_EQ(matched.size(), keyfrm_1->num_keypoints);
    EXPECT_GT(num_matches, 150u);

    std::set<data::landmark*> seen;
    unsigned int num_correct = 0;
    const Eigen::Matrix4d pose_1w = keyfrm_1->get_cam_pose();
    for (unsigned int idx = 0; idx < matched.size(); ++idx) {
        if (!matched[idx]) {
            continue;
        }
        EXPECT_TRUE(seen.insert(matched[idx]).second);
        EXPECT_GE(matched[idx]->get_index_in_keyframe(keyfrm_2), 0);
        EXPECT_NE(keyfrm_1->get_landmark(idx), nullptr);
        num_correct +=
            reprojection_offset(*scene_->camera, pose_1w, matched[idx]->get_pos_in_world(),
                                keyfrm_1->undist_keypoints[idx]) < 3.0
                ? 1
                : 0;
    }
    EXPECT_EQ(seen.size(), num_matches);
    EXPECT_GT(num_correct, 95 * num_matches / 100);
}

// Crafted keyframes whose keypoint i has distance |i - j| to keypoint j, with feature vectors
// set by hand.
class bow_tree_crafted : public ::testing::Test {
protected:
    void SetUp() override {
        camera_ = testing::make_map_camera();
        keyfrm_1_ = testing::make_keyframe(1, camera_.get(), 80, nullptr, nullptr, nullptr);
        keyfrm_2_ = testing::make_keyframe(2, camera_.get(), 80, nullptr, nullptr, nullptr);
        for (unsigned int idx = 0; idx < 80; ++idx) {
            auto lm = std::make_unique<data::landmark>(Eigen::Vector3d(0, 0, 5), keyfrm_2_.get(),
                                                       nullptr);
            keyfrm_2_->add_landmark(lm.get(), idx);
            lms_.push_back(std::move(lm));
            auto lm_1 = std::make_unique<data::landmark>(Eigen::Vector3d(0, 0, 5), keyfrm_1_.get(),
                                                         nullptr);
            keyfrm_1_->add_landmark(lm_1.get(), idx);
            lms_.push_back(std::move(lm_1));
        }
    }

    std::unique_ptr<camera::perspective> camera_;
    std::unique_ptr<data::keyframe> keyfrm_1_;
    std::unique_ptr<data::keyframe> keyfrm_2_;
    std::vector<std::unique_ptr<data::landmark>> lms_;
};

// Only shared nodes are compared: of nodes 3, 7, 9 and 1, 7, 12 only node 7.
TEST_F(bow_tree_crafted, only_shared_nodes_are_searched) {
    keyfrm_1_->feature_vector = {};
    keyfrm_2_->feature_vector = {};
    keyfrm_1_->feature_vector[3] = {10};
    keyfrm_1_->feature_vector[7] = {20};
    keyfrm_1_->feature_vector[9] = {30};
    keyfrm_2_->feature_vector[1] = {10};
    keyfrm_2_->feature_vector[7] = {21};
    keyfrm_2_->feature_vector[12] = {30};
    const bow_tree matcher(0.75f, false);
    std::vector<data::landmark*> matched;
    EXPECT_EQ(matcher.match_keyframe_pair(keyfrm_1_.get(), keyfrm_2_.get(), matched), 1u);
    ASSERT_EQ(matched.size(), 80u);
    for (unsigned int idx = 0; idx < 80; ++idx) {
        EXPECT_EQ(matched[idx], idx == 20 ? keyfrm_2_->get_landmark(21) : nullptr) << idx;
    }

    // No shared node: nothing, and an output of the right length.
    keyfrm_2_->feature_vector.erase(7);
    EXPECT_EQ(matcher.match_keyframe_pair(keyfrm_1_.get(), keyfrm_2_.get(), matched), 0u);
    EXPECT_EQ(matched, std::vector<data::landmark*>(80, nullptr));
}

// Within a node: the strict threshold, the ratio test with its single-candidate case, and a
// keypoint of the second image taken by the first that reaches it.
TEST_F(bow_tree_crafted, threshold_ratio_and_first_come_first_served) {
    struct test_case {
        std::vector<unsigned int> indices_1;
        std::vector<unsigned int> indices_2;
        float ratio;
        std::vector<std::pair<unsigned int, unsigned int>> expected;
    };
    const std::vector<test_case> cases = {
        {{0}, {50}, 0.6f, {{0, 50}}},            // single candidate: second stays 256
        {{0}, {51}, 0.9f, {}},                   // beyond the strict threshold
        {{0}, {40, 50}, 0.8f, {{0, 40}}},        // 40 <= 0.8 x 50
        {{0}, {40, 50}, 0.75f, {}},              // 40 > 37.5
        {{30, 31}, {32, 90}, 0.9f, {{30, 32}}},  // 31 finds 32 taken, 90 is too far
        {{31, 30}, {32, 90}, 0.9f, {{31, 32}}},  // list order decides
    };
    for (const auto& c : cases) {
        keyfrm_1_->feature_vector = {};
        keyfrm_2_->feature_vector = {};
        keyfrm_1_->feature_vector[5] = c.indices_1;
        keyfrm_2_->feature_vector[5] = c.indices_2;
        const bow_tree matcher(c.ratio, false);
        std::vector<data::landmark*> matched;
        EXPECT_EQ(matcher.match_keyframe_pair(keyfrm_1_.get(), keyfrm_2_.get(), matched),
                  c.expected.size());
        std::vector<data::landmark*> expected(80, nullptr);
        for (const auto& pair : c.expected) {
            expected[pair.first] = keyfrm_2_->get_landmark(pair.second);
        }
        EXPECT_EQ(matched, expected) << c.indices_1.front() << " " << c.ratio;
    }
}

// A node whose keyframe landmarks are all missing or erased contributes nothing and leaves its
// frame keypoints free; the rotation check removes matches outside the dominant rotations.
TEST_F(bow_tree_crafted, frame_to_keyframe_skips_missing_landmarks_and_filters_rotation) {
    std::vector<cv::KeyPoint> keypts(keyfrm_2_->undist_keypoints.begin(),
                                     keyfrm_2_->undist_keypoints.end());
    // Four groups of rotation 0, 90, 180 and 270 degrees with 4, 3, 2 and 1 members.
    const std::vector<unsigned int> group_sizes = {4, 3, 2, 1};
    std::vector<unsigned int> members;
    unsigned int next = 0;
    for (unsigned int g = 0; g < group_sizes.size(); ++g) {
        for (unsigned int k = 0; k < group_sizes[g]; ++k, next += 8) {
            keypts[next].angle = static_cast<float>(-90.0 * g);
            members.push_back(next);
        }
    }
    data::frame frm = testing::build_frame(camera_.get(), keypts);
    frm.descriptors = keyfrm_2_->descriptors.clone();
    frm.bow_feat_vec = {};
    keyfrm_2_->feature_vector = {};
    for (const auto idx : members) {
        frm.bow_feat_vec[idx] = {idx};
        keyfrm_2_->feature_vector[idx] = {idx};
    }
    // A node of the keyframe whose landmark is gone.
    keyfrm_2_->erase_landmark_with_index(0);

    for (const bool check : {false, true}) {
        const bow_tree matcher(0.7f, check);
        std::vector<data::landmark*> matched;
        const unsigned int num = matcher.match_frame_to_keyframe(keyfrm_2_.get(), frm, matched);
        EXPECT_EQ(matched[0], nullptr);
        // Without the check all but the missing one; with it the smallest group goes.
        EXPECT_EQ(num, check ? members.size() - 2 : members.size() - 1);
        EXPECT_EQ(matched[members.back()] == nullptr, check);
        EXPECT_EQ(matched[members[1]], keyfrm_2_->get_landmark(members[1]));
    }
}

}  // namespace
}  // namespace match
}  // namespace kestrel
