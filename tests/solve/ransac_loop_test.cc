#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/solve/ransac_loop.h"
#include "kestrel/util/random_array.h"

namespace kestrel {
namespace solve {
namespace {

// The samples are the engine's draws of distinct indices, one per hypothesis and in order, and
// the loop takes nothing else from the engine: a seeded solver repeats its run, whichever solver
// it is.
TEST(ransac_loop, draws_one_sample_per_hypothesis_and_nothing_else) {
    for (const unsigned int num_iter : {0u, 1u, 7u}) {
        SCOPED_TRACE(num_iter);
        std::mt19937 engine(5);
        std::mt19937 twin(5);
        std::vector<std::vector<unsigned int>> samples;
        ransac_best<int, unsigned int> best{false, -1, 0, {}};
        run_ransac_loop(
            10, 3, num_iter, engine,
            [&](const std::vector<unsigned int>& indices) {
                samples.push_back(indices);
                return static_cast<int>(samples.size());
            },
            [](const int, std::vector<bool>& flags) {
                flags.assign(10, false);
                return 0u;
            },
            std::greater<unsigned int>(), best);

        ASSERT_EQ(samples.size(), num_iter);
        for (const auto& sample : samples) {
            EXPECT_EQ(sample, util::draw_distinct_random_ints<unsigned int>(twin, 3, 0, 9));
        }
        EXPECT_EQ(engine(), twin());
    }
}

// Hypothesis i scores scores[i] and flags item i alone; with a strict comparison the first of
// equal scores stays, and a score that does not pass the starting one (0, NaN) is never kept.
TEST(ransac_loop, keeps_the_first_strictly_best_hypothesis_with_its_flags) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct test_case {
        const char* name;
        std::vector<double> scores;
        bool kept;
        int model;
        double score;
    };
    const std::vector<test_case> cases = {
        {"the first of two equal best scores", {1.0, 3.0, 3.0, 2.0}, true, 1, 3.0},
        {"a later better score", {2.0, 1.0, 4.0}, true, 2, 4.0},
        {"scores of 0 and NaN", {0.0, nan, 0.0}, false, -1, 0.0},
        {"NaN before a positive score", {nan, 0.5}, true, 1, 0.5},
        {"no hypothesis", {}, false, -1, 0.0},
    };
    for (const test_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 engine(1);
        const std::vector<bool> start_flags(4, false);
        ransac_best<int, double> best{false, -1, 0.0, start_flags};
        int next_model = 0;
        run_ransac_loop(
            4, 2, static_cast<unsigned int>(c.scores.size()), engine,
            [&](const std::vector<unsigned int>&) { return next_model++; },
            [&](const int model, std::vector<bool>& flags) {
                flags.assign(4, false);
                flags[model % 4] = true;
                return c.scores[model];
            },
            std::greater<double>(), best);

        EXPECT_EQ(best.is_kept, c.kept);
        EXPECT_EQ(best.model, c.model);
        EXPECT_EQ(best.score, c.score);
        std::vector<bool> expected_flags = start_flags;
        if (c.kept) {
            expected_flags[c.model % 4] = true;
        }
        EXPECT_EQ(best.is_inlier, expected_flags);
    }
}

}  // namespace
}  // namespace solve
}  // namespace kestrel
