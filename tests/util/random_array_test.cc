#include "kestrel/util/random_array.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

namespace kestrel {
namespace util {
namespace {

TEST(DrawDistinctRandomInts, EdgeCases) {
    EXPECT_TRUE(draw_distinct_random_ints(0u, 0u, 10u).empty());
    EXPECT_EQ(draw_distinct_random_ints(1u, 5u, 5u), std::vector<unsigned int>{5});

    std::vector<int> all = draw_distinct_random_ints(11u, 0, 10);
    std::sort(all.begin(), all.end());
    for (int i = 0; i <= 10; ++i) {
        EXPECT_EQ(all.at(i), i);
    }

    const std::vector<int> negative = draw_distinct_random_ints(3u, -2, 0);
    EXPECT_EQ(std::set<int>(negative.begin(), negative.end()), (std::set<int>{-2, -1, 0}));
}

TEST(DrawDistinctRandomInts, MoreThanTheRangeHoldsIsAnError) {
    EXPECT_THROW(draw_distinct_random_ints(12u, 0u, 10u), std::invalid_argument);
    EXPECT_THROW(draw_distinct_random_ints(1u, 3, 2), std::invalid_argument);
}

// Each index of [0, 19] must appear in an 8-of-20 draw with probability 8/20 = 0.4. With 40000
// draws the standard deviation of a frequency is sqrt(0.4 * 0.6 / 40000) = 0.0024, so a tolerance
// of 0.015 (six sigma) never fails by chance, while the bias of keeping the smallest values of an
// over-draw (the last index at 0.26) fails at once.
TEST(DrawDistinctRandomInts, EveryIndexIsEquallyLikely) {
    std::mt19937 engine(12345);
    constexpr int num_draws = 40000;
    std::map<unsigned int, int> occurrences;
    for (int draw = 0; draw < num_draws; ++draw) {
        const auto sample = draw_distinct_random_ints(engine, 8u, 0u, 19u);
        ASSERT_EQ(std::set<unsigned int>(sample.begin(), sample.end()).size(), 8u);
        for (const unsigned int index : sample) {
            ASSERT_LE(index, 19u);
            ++occurrences[index];
        }
    }
    for (unsigned int index = 0; index < 20; ++index) {
        EXPECT_NEAR(occurrences[index] / static_cast<double>(num_draws), 0.4, 0.015) << index;
    }
}

// The order is shuffled too: the first element is uniform over the range.
TEST(DrawDistinctRandomInts, OrderIsRandom) {
    std::mt19937 engine(99);
    constexpr int num_draws = 20000;
    std::map<int, int> first;
    for (int draw = 0; draw < num_draws; ++draw) {
        ++first[draw_distinct_random_ints(engine, 3u, 0, 3).front()];
    }
    for (int value = 0; value <= 3; ++value) {
        EXPECT_NEAR(first[value] / static_cast<double>(num_draws), 0.25, 0.02) << value;
    }
}

}  // namespace
}  // namespace util
}  // namespace kestrel
