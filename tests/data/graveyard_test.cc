#include "kestrel/data/graveyard.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/data/landmark.h"
#include "tests/support/captured_log.h"

namespace kestrel {
namespace data {
namespace {

using holder = graveyard::holder;

// A landmark that belongs to no map (so erasing it touches nothing else).
landmark* make_landmark(const unsigned int id) {
    return new landmark(id, 0, Eigen::Vector3d(0.0, 0.0, 1.0), nullptr, 1, 1, nullptr);
}

// Buries one landmark after `before` ran, then runs `after`; returns whether the landmark is
// handed out for freeing (it is freed here either way).
bool is_exhumed(graveyard& yard, const std::function<void(graveyard&)>& before,
                const std::function<void(graveyard&)>& after) {
    before(yard);
    landmark* lm = make_landmark(1);
    yard.bury(lm);
    after(yard);
    std::vector<keyframe*> keyfrms;
    std::vector<landmark*> lms;
    yard.exhume_unreachable(keyfrms, lms);
    const bool exhumed = std::find(lms.begin(), lms.end(), lm) != lms.end();
    if (!exhumed) {
        yard.exhume_all(keyfrms, lms);
    }
    for (landmark* freed : lms) {
        delete freed;
    }
    return exhumed;
}

TEST(graveyard, an_object_is_freed_once_every_online_holder_has_passed_a_later_token) {
    const auto nothing = [](graveyard&) {};
    const auto online = [](holder who) { return [who](graveyard& y) { y.go_online(who); }; };
    const auto passes = [](holder who) {
        return [who](graveyard& y) { y.publish(who, y.take_token()); };
    };
    struct scenario {
        std::string name;
        std::function<void(graveyard&)> before;
        std::function<void(graveyard&)> after;
        bool exhumed;
    };
    const std::vector<scenario> scenarios = {
        {"every holder offline", nothing, nothing, true},
        {"a holder online since before the burial", online(holder::mapping), nothing, false},
        {"that holder passes a quiescent point", online(holder::mapping), passes(holder::mapping),
         true},
        {"one of two online holders passes",
         [&](graveyard& y) {
             online(holder::mapping)(y);
             online(holder::tracking)(y);
         },
         passes(holder::mapping), false},
        {"a holder that goes offline", online(holder::loop_BA),
         [](graveyard& y) { y.go_offline(holder::loop_BA); }, true},
        {"a consumer holding back a token older than the burial",
         [](graveyard& y) { y.take_token(); },
         [](graveyard& y) {
             y.go_online(holder::mapping);
             y.hold_back(holder::mapping, 0);
         },
         false},
    };
    for (const auto& s : scenarios) {
        graveyard yard;
        EXPECT_EQ(is_exhumed(yard, s.before, s.after), s.exhumed) << s.name;
    }
}

TEST(graveyard, hold_back_never_raises_and_destruction_frees_the_rest) {
    graveyard yard;
    yard.go_online(holder::mapping);
    const auto published = yard.published_token(holder::mapping);
    yard.hold_back(holder::mapping, published + 10);
    EXPECT_EQ(yard.published_token(holder::mapping), published);
    EXPECT_EQ(yard.published_token(holder::tracking), graveyard::offline);

    // Still buried when the graveyard goes: its destructor frees them (LeakSanitizer checks).
    yard.bury(make_landmark(2));
    yard.bury(make_landmark(3));
    EXPECT_EQ(yard.get_num_buried(), 2u);
}

// A holder whose token stands still while objects wait for it is named once it has held them
// for more than five seconds, once per token; holders that move on and objects that nobody waits
// for raise nothing.
TEST(graveyard, a_holder_that_keeps_objects_waiting_is_named_once) {
    testing::captured_log log;
    graveyard::clock::time_point now{};
    graveyard yard([&now] { return now; });
    const auto exhume = [&yard] {
        std::vector<keyframe*> keyfrms;
        std::vector<landmark*> lms;
        yard.exhume_unreachable(keyfrms, lms);
        for (landmark* lm : lms) {
            delete lm;
        }
    };
    const auto warnings = [&log] {
        unsigned int count = 0;
        for (const auto& message : log.messages()) {
            count += message.find("held up the freeing") != std::string::npos ? 1 : 0;
        }
        return count;
    };

    yard.go_online(holder::tracking);
    yard.go_online(holder::global_optimization);
    yard.bury(make_landmark(1));
    for (int second = 1; second <= 8; ++second) {
        now += std::chrono::seconds(1);
        // Tracking moves on every second, global optimisation is stuck.
        yard.publish(holder::tracking, yard.take_token());
        exhume();
        EXPECT_EQ(warnings(), second <= 5 ? 0u : 1u) << second;
    }
    const auto messages = log.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "the global optimization thread has held up the freeing of erased map "
                        "objects for 6 s: 1 keyframes and landmarks wait"),
              messages.end());

    // Once it passes, the landmark goes and nothing is held up any more.
    yard.publish(holder::global_optimization, yard.take_token());
    now += std::chrono::seconds(10);
    exhume();
    EXPECT_EQ(yard.get_num_buried(), 0u);
    EXPECT_EQ(warnings(), 1u);
}

}  // namespace
}  // namespace data
}  // namespace kestrel
