// The keyframe decision and insertion against a mapping module that is not running (idle and
// accepting keyframes) or paused.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/data/bow_database.h"
#include "kestrel/data/bow_vocabulary.h"
#include "kestrel/data/frame.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/data/map_database.h"
#include "kestrel/mapping_module.h"
#include "kestrel/module/keyframe_inserter.h"
#include "tests/support/frame_builder.h"
#include "tests/support/map_objects.h"
#include "tests/support/tiny_vocabulary.h"

namespace kestrel {
namespace {

constexpr unsigned int num_reliable_lms = 100;

// A map of two keyframes sharing 100 landmarks (each seen twice, hence reliable) and a third
// landmark seen only by the reference keyframe (not reliable).
class keyframe_inserter_test : public ::testing::Test {
protected:
    keyframe_inserter_test()
        : camera_(testing::make_map_camera()),
          vocab_(testing::tiny_vocabulary()),
          bow_db_(&vocab_),
          mapper_(&map_db_, true) {
        ref_keyfrm_ = add_keyframe(0);
        auto* other = add_keyframe(1);
        for (unsigned int idx = 0; idx <= num_reliable_lms; ++idx) {
            auto* lm = new data::landmark(Eigen::Vector3d(0.0, 0.0, 5.0), ref_keyfrm_, &map_db_);
            lm->add_observation(ref_keyfrm_, idx);
            ref_keyfrm_->add_landmark(lm, idx);
            if (idx < num_reliable_lms) {
                lm->add_observation(other, idx);
                other->add_landmark(lm, idx);
            }
            map_db_.add_landmark(lm);
        }
    }

    data::keyframe* add_keyframe(const unsigned int id) {
        auto* keyfrm =
            testing::make_keyframe(id, camera_.get(), 200, &vocab_, &bow_db_, &map_db_).release();
        map_db_.add_keyframe(keyfrm);
        return keyfrm;
    }

    module::keyframe_inserter make_inserter(const unsigned int min_num_frms = 0,
                                            const unsigned int max_num_frms = 30) {
        module::keyframe_inserter inserter(camera::setup_type::Monocular, 40.0f, &map_db_, &bow_db_,
                                           min_num_frms, max_num_frms);
        inserter.set_mapping_module(&mapper_);
        return inserter;
    }

    data::frame frame_with_id(const unsigned int id) const {
        auto frm = testing::build_frame(camera_.get(), {cv::KeyPoint(100.0f, 100.0f, 31.0f)});
        frm.id = id;
        frm.bow_vocab = const_cast<data::bow_vocabulary*>(&vocab_);
        frm.set_cam_pose(Eigen::Matrix4d::Identity());
        return frm;
    }

    std::unique_ptr<camera::perspective> camera_;
    data::bow_vocabulary vocab_;
    data::map_database map_db_;
    data::bow_database bow_db_;
    mapping_module mapper_;
    data::keyframe* ref_keyfrm_ = nullptr;
};

struct decision_case {
    std::string name;
    unsigned int frame_id;
    unsigned int num_tracked;
    bool needed;
};

class keyframe_decision : public keyframe_inserter_test,
                          public ::testing::WithParamInterface<decision_case> {};

// With a minimum interval of 0 an idle mapper satisfies the interval condition on any frame, so
// the counts alone decide.
TEST_P(keyframe_decision, follows_the_tracked_landmark_counts) {
    const auto inserter = make_inserter();
    EXPECT_EQ(inserter.new_keyframe_is_needed(frame_with_id(GetParam().frame_id),
                                              GetParam().num_tracked, *ref_keyfrm_),
              GetParam().needed);
}

INSTANTIATE_TEST_SUITE_P(counts, keyframe_decision,
                         ::testing::Values(decision_case{"fourteen_never", 1000, 14, false},
                                           decision_case{"fifteen_can", 1, 15, true},
                                           decision_case{"ninety_percent_of_the_reliable_never",
                                                         1000, 90, false},
                                           decision_case{"just_below_ninety_percent", 1, 89, true}),
                         [](const auto& info) { return info.param.name; });

TEST_F(keyframe_inserter_test, a_pausing_mapper_gets_no_keyframe) {
    const auto inserter = make_inserter();
    mapper_.request_pause(module::pause_requester::user);
    EXPECT_FALSE(inserter.new_keyframe_is_needed(frame_with_id(1000), 20, *ref_keyfrm_));
}

TEST_F(keyframe_inserter_test, the_minimum_interval_counts_from_the_last_keyframe_until_reset) {
    auto inserter = make_inserter(5, 30);
    auto frm = frame_with_id(10);
    auto* keyfrm = inserter.insert_new_keyframe(frm);
    // Mapping, which would store it in the map, does not run: the test owns it.
    const std::unique_ptr<data::keyframe> owned(keyfrm);
    ASSERT_NE(keyfrm, nullptr);
    EXPECT_EQ(keyfrm->src_frm_id, 10u);
    EXPECT_EQ(mapper_.get_num_queued_keyframes(), 1u);

    // 80 tracked: below 90 % of the reliable landmarks, above a quarter of them.
    EXPECT_FALSE(inserter.new_keyframe_is_needed(frame_with_id(14), 80, *ref_keyfrm_));
    EXPECT_TRUE(inserter.new_keyframe_is_needed(frame_with_id(15), 80, *ref_keyfrm_));
    // Few tracked landmarks ask for a keyframe at once.
    EXPECT_TRUE(inserter.new_keyframe_is_needed(frame_with_id(11), 24, *ref_keyfrm_));

    inserter.reset();
    EXPECT_TRUE(inserter.new_keyframe_is_needed(frame_with_id(14), 80, *ref_keyfrm_));
}

TEST_F(keyframe_inserter_test, a_paused_mapper_refuses_the_insertion) {
    auto inserter = make_inserter(5, 30);
    std::thread mapping([this] { mapper_.run(); });
    mapper_.request_pause(module::pause_requester::user);
    while (!mapper_.is_paused()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto next_keyfrm_id = data::keyframe::next_id.load();
    auto frm = frame_with_id(10);
    EXPECT_EQ(inserter.insert_new_keyframe(frm), nullptr);
    EXPECT_EQ(data::keyframe::next_id.load(), next_keyfrm_id);
    EXPECT_EQ(mapper_.get_num_queued_keyframes(), 0u);
    mapper_.request_terminate();
    mapping.join();

    // The last keyframe's frame id did not move: with an idle mapper, frame 5 is already past the
    // minimum interval.
    mapping_module idle_mapper(&map_db_, true);
    inserter.set_mapping_module(&idle_mapper);
    EXPECT_TRUE(inserter.new_keyframe_is_needed(frame_with_id(5), 80, *ref_keyfrm_));
}

// Depth keypoints are taken nearest first: the 101 nearest always, farther ones while not beyond
// the true depth threshold; keypoints that already have a landmark keep it.
TEST_F(keyframe_inserter_test, an_rgbd_keyframe_gets_landmarks_from_its_nearest_depths) {
    constexpr unsigned int num_keypts = 150;
    std::vector<cv::KeyPoint> keypts;
    for (unsigned int idx = 0; idx < num_keypts; ++idx) {
        keypts.emplace_back(20.0f + static_cast<float>((idx * 37) % 600),
                            20.0f + static_cast<float>((idx * 53) % 440), 31.0f);
    }
    auto frm = testing::build_frame(camera_.get(), keypts);
    frm.bow_vocab = &vocab_;
    frm.set_cam_pose(Eigen::Matrix4d::Identity());
    // Keypoint i at depth 1 + (149 - i) / 10, so the nearest are the last keypoints; the first
    // ten have no depth.
    for (unsigned int idx = 0; idx < num_keypts; ++idx) {
        frm.depths.at(idx) = idx < 10 ? -1.0f : 1.0f + static_cast<float>(149 - idx) / 10.0f;
    }
    auto* existing = ref_keyfrm_->get_landmarks().at(0);
    frm.landmarks.at(140) = existing;

    // Positions 0 ... 100 reach depth 11.0; up to 12.05 ten more follow.
    module::keyframe_inserter inserter(camera::setup_type::RGBD, 12.05f, &map_db_, &bow_db_, 0, 30);
    inserter.set_mapping_module(&mapper_);
    const auto num_lms_before = map_db_.get_num_landmarks();
    auto* keyfrm = inserter.insert_new_keyframe(frm);
    const std::unique_ptr<data::keyframe> owned(keyfrm);
    ASSERT_NE(keyfrm, nullptr);

    EXPECT_EQ(map_db_.get_num_landmarks(), num_lms_before + 110);
    for (unsigned int idx = 0; idx < num_keypts; ++idx) {
        SCOPED_TRACE(idx);
        auto* lm = frm.landmarks.at(idx);
        if (idx == 140) {
            EXPECT_EQ(lm, existing);
        } else if (idx < 39) {
            EXPECT_EQ(lm, nullptr);
        } else {
            ASSERT_NE(lm, nullptr);
            EXPECT_EQ(keyfrm->get_landmark(idx), lm);
            EXPECT_EQ(lm->get_index_in_keyframe(keyfrm), static_cast<int>(idx));
            const double depth = 1.0 + (149.0 - idx) / 10.0;
            EXPECT_NEAR(lm->get_pos_in_world().z(), depth, 1e-5);
        }
    }
}

}  // namespace
}  // namespace kestrel
