#include "kestrel/module/loop_detector.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/data/bow_database.h"
#include "kestrel/data/graph_node.h"
#include "kestrel/data/map_database.h"
#include "tests/support/map_objects.h"
#include "tests/support/tiny_vocabulary.h"

namespace kestrel {
namespace module {
namespace {

// Keyframes whose covisibility links are set by hand.
class LoopDetectorContinuity : public ::testing::Test {
protected:
    LoopDetectorContinuity() : camera_(testing::make_map_camera()) {
        for (unsigned int id = 0; id < 8; ++id) {
            keyfrms_.push_back(
                testing::make_keyframe(id, camera_.get(), 20, nullptr, nullptr, &map_db_));
        }
    }

    data::keyframe* kf(const unsigned int id) { return keyfrms_.at(id).get(); }

    void connect(const unsigned int a, const unsigned int b) {
        kf(a)->graph_node->add_connection(kf(b), 30);
        kf(b)->graph_node->add_connection(kf(a), 30);
    }

    data::map_database map_db_;
    std::unique_ptr<camera::perspective> camera_;
    std::vector<std::unique_ptr<data::keyframe>> keyfrms_;
};

// A candidate region must be found again in four consecutive examined keyframes: its
// continuity counts 0, 1, 2, 3 through overlapping covisibility sets.
TEST_F(LoopDetectorContinuity, ContinuityGrowsWhileSetsOverlap) {
    connect(1, 2);
    connect(2, 3);
    connect(3, 4);
    connect(6, 7);

    std::vector<loop_detector::keyframe_set> records;
    records = loop_detector::find_continuously_detected_keyframe_sets(records, {kf(2)});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].continuity, 0u);
    EXPECT_EQ(records[0].keyfrms, (std::set<data::keyframe*>{kf(1), kf(3)}));

    // Candidate 4's set {3} overlaps {1, 3}.
    records = loop_detector::find_continuously_detected_keyframe_sets(records, {kf(4)});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].continuity, 1u);
    EXPECT_EQ(records[0].lead_keyfrm, kf(4));

    // Candidate 2 again: {1, 3} overlaps {3}; an unrelated candidate 7 starts at 0.
    records = loop_detector::find_continuously_detected_keyframe_sets(records, {kf(2), kf(7)});
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].continuity, 2u);
    EXPECT_EQ(records[1].lead_keyfrm, kf(7));
    EXPECT_EQ(records[1].continuity, 0u);

    records = loop_detector::find_continuously_detected_keyframe_sets(records, {kf(4)});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].continuity, 3u);
}

// Equal previous sets share one flag: two candidates cannot both continue the same set.
TEST_F(LoopDetectorContinuity, EqualSetsAreContinuedOnce) {
    connect(1, 2);
    connect(1, 3);
    const std::vector<loop_detector::keyframe_set> previous = {{{kf(1)}, kf(5), 4},
                                                               {{kf(1)}, kf(6), 2}};
    const auto records =
        loop_detector::find_continuously_detected_keyframe_sets(previous, {kf(2), kf(3)});
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].lead_keyfrm, kf(2));
    EXPECT_EQ(records[0].continuity, 5u);
    EXPECT_EQ(records[1].lead_keyfrm, kf(3));
    EXPECT_EQ(records[1].continuity, 0u);
}

// Disabled, or fewer than ten keyframes after the last correction: the keyframe is only added
// to the bag-of-words database.
TEST(LoopDetector, WaitsAndDisabledOnlyAddToTheDatabase) {
    const data::bow_vocabulary& vocab = testing::tiny_vocabulary();
    data::bow_database bow_db(const_cast<data::bow_vocabulary*>(&vocab));
    data::map_database map_db;
    const auto camera = testing::make_map_camera();
    const auto keyfrm_5 = testing::make_keyframe(
        5, camera.get(), 50, const_cast<data::bow_vocabulary*>(&vocab), &bow_db, &map_db);
    const auto keyfrm_30 = testing::make_keyframe(
        30, camera.get(), 50, const_cast<data::bow_vocabulary*>(&vocab), &bow_db, &map_db);

    loop_detector detector(&bow_db, const_cast<data::bow_vocabulary*>(&vocab), false);
    detector.set_current_keyframe(keyfrm_5.get());
    EXPECT_FALSE(detector.detect_loop_candidates());

    detector.set_loop_correct_keyframe_id(21);
    detector.set_current_keyframe(keyfrm_30.get());
    EXPECT_FALSE(detector.detect_loop_candidates());

    detector.disable();
    EXPECT_FALSE(detector.is_enabled());
    detector.set_loop_correct_keyframe_id(0);
    EXPECT_FALSE(detector.detect_loop_candidates());
    detector.enable();
    EXPECT_TRUE(detector.is_enabled());
}

}  // namespace
}  // namespace module
}  // namespace kestrel
