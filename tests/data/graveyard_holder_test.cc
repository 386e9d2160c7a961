#include "kestrel/data/graveyard_holder.h"

#include <gtest/gtest.h>

namespace kestrel {
namespace data {
namespace {

using holder = graveyard::holder;

// Online for its lifetime, a newer token and a drop of the erased pointers at each quiescent
// point, and one last drop before it goes offline.
TEST(graveyard_holder, is_online_for_its_lifetime_and_drops_erased_pointers_at_each_point) {
    graveyard yard;
    int num_forgets = 0;
    {
        const graveyard_holder presence(&yard, holder::mapping, [&] { ++num_forgets; });
        const graveyard::token online = yard.published_token(holder::mapping);
        EXPECT_NE(online, graveyard::offline);
        EXPECT_EQ(num_forgets, 0);

        presence.pass_quiescent_point();
        EXPECT_EQ(num_forgets, 1);
        EXPECT_GT(yard.published_token(holder::mapping), online);
        EXPECT_EQ(yard.published_token(holder::tracking), graveyard::offline);
    }
    EXPECT_EQ(num_forgets, 2);
    EXPECT_EQ(yard.published_token(holder::mapping), graveyard::offline);
}

TEST(graveyard_holder, without_a_graveyard_or_a_drop_step_does_nothing_else) {
    int num_forgets = 0;
    {
        const graveyard_holder presence(nullptr, holder::mapping, [&] { ++num_forgets; });
        presence.pass_quiescent_point();
    }
    EXPECT_EQ(num_forgets, 0);

    graveyard yard;
    {
        const graveyard_holder presence(&yard, holder::loop_BA, nullptr);
        presence.pass_quiescent_point();
        EXPECT_NE(yard.published_token(holder::loop_BA), graveyard::offline);
    }
    EXPECT_EQ(yard.published_token(holder::loop_BA), graveyard::offline);
}

}  // namespace
}  // namespace data
}  // namespace kestrel
