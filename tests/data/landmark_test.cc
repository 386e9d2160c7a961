#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "map_fixture.h"
#include "tests/support/frame_builder.h"

namespace kestrel {
namespace {

using data::keyframe;
using data::landmark;

class landmark_test : public test::keyframe_landmark_fixture {
protected:
    keyframe* make_keyframe(const Eigen::Vector3d& center = Eigen::Vector3d::Zero(),
                            const cv::Mat& descriptors = cv::Mat(), const int octave = 0) {
        auto keypts = test::spread_keypoints(descriptors.empty() ? 8 : descriptors.rows);
        for (auto& keypt : keypts) {
            keypt.octave = octave;
        }
        const auto frm =
            testing::build_frame(camera.get(), keypts, descriptors, test::pose_at(center));
        keyfrms.push_back(std::make_unique<keyframe>(frm, nullptr, nullptr));
        return keyfrms.back().get();
    }
};

TEST_F(landmark_test, new_landmark_counts_and_duplicate_observation) {
    auto keyfrm = make_keyframe();
    auto lm = make_landmark(keyfrm);
    EXPECT_FLOAT_EQ(lm->get_found_ratio(), 1.0f);
    EXPECT_FALSE(lm->has_observation());

    lm->add_observation(keyfrm, 3);
    lm->add_observation(keyfrm, 5);
    EXPECT_EQ(lm->get_num_observations(), 1u);
    EXPECT_EQ(lm->get_index_in_keyframe(keyfrm), 3);
    EXPECT_EQ(lm->get_index_in_keyframe(make_keyframe()), -1);
    EXPECT_THROW(lm->add_observation(make_keyframe(), 8), std::out_of_range);
}

TEST_F(landmark_test, erasing_an_observation_erases_the_landmark_at_two_observers) {
    std::vector<keyframe*> observers{make_keyframe(), make_keyframe(), make_keyframe()};
    std::sort(observers.begin(), observers.end());
    // The reference is the observer with the highest address, so that its removal moves the
    // reference to the lowest one.
    auto lm = make_landmark(observers.back());
    for (const auto keyfrm : observers) {
        link(lm, keyfrm, 2);
    }

    lm->erase_observation(make_keyframe());  // not an observer
    EXPECT_EQ(lm->get_num_observations(), 3u);

    observers.back()->erase_landmark_with_index(2);
    lm->erase_observation(observers.back());

    // Two observers remain: the landmark is erased and unlinked from both.
    EXPECT_TRUE(lm->will_be_erased());
    EXPECT_TRUE(lm->get_observations().empty());
    EXPECT_EQ(lm->get_num_observations(), 2u);
    EXPECT_EQ(lm->get_ref_keyframe(), observers.front());
    EXPECT_EQ(observers[0]->get_landmark(2), nullptr);
    EXPECT_EQ(observers[1]->get_landmark(2), nullptr);
}

TEST_F(landmark_test, replace_keeps_one_observation_per_keyframe) {
    auto shared = make_keyframe();
    auto only_this = make_keyframe();
    auto only_other = make_keyframe();
    auto lm = make_landmark(shared);
    auto other = make_landmark(shared);
    link(lm, shared, 1);
    link(lm, only_this, 2);
    link(other, shared, 4);
    link(other, only_other, 5);
    lm->increase_num_visible(3);
    lm->increase_num_found(2);

    lm->replace(other);

    EXPECT_TRUE(lm->will_be_erased());
    EXPECT_EQ(lm->get_replaced(), other);
    EXPECT_EQ(shared->get_landmark(1), nullptr);
    EXPECT_EQ(shared->get_landmark(4), other);
    EXPECT_EQ(only_this->get_landmark(2), other);
    EXPECT_EQ(other->get_index_in_keyframe(shared), 4);
    EXPECT_EQ(other->get_index_in_keyframe(only_this), 2);
    EXPECT_EQ(other->get_num_observations(), 3u);
    EXPECT_EQ(other->get_num_visible(), 1u + 4u);
    EXPECT_EQ(other->get_num_found(), 1u + 3u);
    // The visitor sees the observations of the copy, in the same order.
    std::map<keyframe*, unsigned int> visited;
    std::vector<keyframe*> order;
    other->for_each_observation([&](keyframe* keyfrm, const unsigned int idx) {
        visited.emplace(keyfrm, idx);
        order.push_back(keyfrm);
    });
    EXPECT_EQ(visited, other->get_observations());
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));

    // Replacing with a landmark of the same id does nothing.
    other->replace(other);
    EXPECT_FALSE(other->will_be_erased());
}

TEST_F(landmark_test, representative_descriptor_has_the_least_median_distance) {
    // Rows a, b, c with d(a, b) = 10, d(a, c) = 20, d(b, c) = 30.
    cv::Mat rows = cv::Mat::zeros(3, 32, CV_8U);
    rows.at<unsigned char>(1, 0) = 0xff;
    rows.at<unsigned char>(1, 1) = 0x03;
    for (int byte = 2; byte < 4; ++byte) {
        rows.at<unsigned char>(2, byte) = 0xff;
    }
    rows.at<unsigned char>(2, 4) = 0x0f;
    ASSERT_EQ(cv::norm(rows.row(0), rows.row(1), cv::NORM_HAMMING), 10);
    ASSERT_EQ(cv::norm(rows.row(0), rows.row(2), cv::NORM_HAMMING), 20);
    ASSERT_EQ(cv::norm(rows.row(1), rows.row(2), cv::NORM_HAMMING), 30);

    // Every keyframe holds all three rows; the k-th observer in address order observes row k,
    // so the observation map lists a, b, c in that order.
    std::vector<keyframe*> observers{make_keyframe({0, 0, 0}, rows), make_keyframe({0, 0, 0}, rows),
                                     make_keyframe({0, 0, 0}, rows)};
    std::sort(observers.begin(), observers.end());
    auto lm = make_landmark(observers.front());
    EXPECT_TRUE(lm->get_descriptor().empty());
    for (unsigned int k = 0; k < 3; ++k) {
        link(lm, observers[k], k);
    }

    lm->compute_descriptor();
    EXPECT_EQ(cv::norm(lm->get_descriptor(), rows.row(0), cv::NORM_HAMMING), 0);

    // With the observer of a flagged as erased, b and c both have median 0: b, the first, wins.
    observers[0]->graph_node->set_spanning_parent(observers[2]);
    observers[0]->prepare_for_erasing();
    auto lm2 = make_landmark(observers[1]);
    link(lm2, observers[0], 0);
    link(lm2, observers[1], 1);
    link(lm2, observers[2], 2);
    lm2->compute_descriptor();
    EXPECT_EQ(cv::norm(lm2->get_descriptor(), rows.row(1), cv::NORM_HAMMING), 0);
}

TEST_F(landmark_test, valid_distance_range_follows_the_reference_octave) {
    // Seen at distance 5 from a keypoint of octave 2: d_max = 5 x 1.2^2, d_min = d_max / 1.2^7.
    auto ref_keyfrm = make_keyframe({0, 0, 0}, cv::Mat(), 2);
    auto other = make_keyframe({1, 0, 0});
    auto lm = make_landmark(ref_keyfrm, {0, 0, 5});
    link(lm, ref_keyfrm, 0);
    link(lm, other, 0);

    lm->update_normal_and_depth();

    const float max_dist = static_cast<float>(5.0 * ref_keyfrm->scale_factors.at(2));
    const float min_dist = max_dist / ref_keyfrm->scale_factors.at(7);
    EXPECT_FLOAT_EQ(lm->get_max_valid_distance(), static_cast<float>(1.3 * max_dist));
    EXPECT_FLOAT_EQ(lm->get_min_valid_distance(), static_cast<float>(0.7 * min_dist));
    const Eigen::Vector3d expected_normal =
        (Eigen::Vector3d(0, 0, 1) + Eigen::Vector3d(-1, 0, 5).normalized()).normalized();
    EXPECT_TRUE(lm->get_obs_mean_normal().isApprox(expected_normal));

    // A reference keyframe that does not observe the landmark has no range.
    auto stray = make_landmark(make_keyframe());
    link(stray, other, 1);
    EXPECT_THROW(stray->update_normal_and_depth(), std::out_of_range);
}

TEST_F(landmark_test, predict_scale_level_at_the_borders) {
    auto ref_keyfrm = make_keyframe();
    auto lm = make_landmark(ref_keyfrm, {0, 0, 4});
    link(lm, ref_keyfrm, 0);
    lm->update_normal_and_depth();
    const float m = 4.0f;  // octave 0: the stored maximum is the distance itself

    struct level_case {
        float distance;
        unsigned int level;
    };
    const std::vector<level_case> cases = {
        {m, 0},
        {m / 1.1f, 1},
        {m / 1.2f + 1e-4f, 1},
        {m / 1000.0f, 7},
        {m * 3.0f, 0},
        {0.0f, 7},
        {std::numeric_limits<float>::infinity(), 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lm->predict_scale_level(c.distance, *ref_keyfrm), c.level)
            << "distance " << c.distance;
    }

    // Without a computed range (maximum 0) the prediction stays defined.
    auto fresh = make_landmark(ref_keyfrm);
    EXPECT_EQ(fresh->predict_scale_level(1.0f, *ref_keyfrm), 0u);
}

TEST_F(landmark_test, to_json_writes_the_stored_fields) {
    auto ref_keyfrm = make_keyframe();
    data::landmark lm(42, 7, Eigen::Vector3d(1.5, -2, 3), ref_keyfrm, 9, 4, nullptr);
    const auto json = lm.to_json();
    EXPECT_EQ(json.size(), 5u);
    EXPECT_EQ(json.at("1st_keyfrm").get<unsigned int>(), 7u);
    EXPECT_EQ(json.at("ref_keyfrm").get<unsigned int>(), ref_keyfrm->id);
    EXPECT_EQ(json.at("n_vis").get<unsigned int>(), 9u);
    EXPECT_EQ(json.at("n_fnd").get<unsigned int>(), 4u);
    EXPECT_EQ(json.at("pos_w"), nlohmann::json({1.5, -2.0, 3.0}));
    EXPECT_EQ(lm.id, 42u);
}

}  // namespace
}  // namespace kestrel
