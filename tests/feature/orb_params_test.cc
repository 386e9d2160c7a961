/*
 * Loads feature settings from small YAML strings and checks the defaults, the converted values,
 * the printed summary and the error texts, then compares the per-level scale tables with running
 * products. The loading tests go through the constructor that takes a YAML node, so conversion and
 * validation are exercised together. Printed text is observed by redirecting std::cout for the
 * length of one call. Bad inputs sit in a table that pairs a document with the start of its
 * expected message, so a further case needs just another row.
 */
#include "kestrel/feature/orb_params.h"

#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

namespace kestrel {
namespace feature {
namespace {

// Swaps the stream buffer of std::cout, because print_parameters takes no stream argument. The
// buffer is shared by the whole process, so anything else written to std::cout during the call
// would end up in the result too.
std::string printed(const orb_params& params) {
    std::ostringstream captured;
    std::streambuf* const original = std::cout.rdbuf(captured.rdbuf());
    params.print_parameters();
    // The old buffer has to go back before captured is destroyed, or std::cout would be left
    // pointing at a dead buffer.
    std::cout.rdbuf(original);
    return captured.str();
}

TEST(OrbParams, MissingAndEmptyKeysKeepTheDefaults) {
    // Covers an empty map, a map with an unrelated key, and keys whose value is null, once left
    // blank and once written as ~. A null value has to count as absent, not as a failed
    // conversion.
    for (const char* yaml :
         {"{}", "Camera.fx: 500", "Feature.num_levels:\nFeature.scale_factor: ~"}) {
        const orb_params params(YAML::Load(yaml));
        EXPECT_EQ(params.max_num_keypoints, 2000u) << yaml;
        EXPECT_FLOAT_EQ(params.scale_factor, 1.2f) << yaml;
        EXPECT_EQ(params.num_levels, 8u) << yaml;
        EXPECT_EQ(params.ini_fast_threshold, 20u) << yaml;
        EXPECT_EQ(params.min_fast_threshold, 7u) << yaml;
        EXPECT_TRUE(params.mask_rectangles.empty()) << yaml;
    }
    // With no rectangles the mask heading is left out as well, so the text ends with the minimum
    // threshold.
    EXPECT_EQ(printed(orb_params(YAML::Load("{}"))),
              "- number of keypoints: 2000\n- scale factor: 1.2\n- number of levels: 8\n"
              "- initial fast threshold: 20\n- minimum fast threshold: 7\n");
}

TEST(OrbParams, ReadsEveryKeyAndPrintsTheRectangles) {
    // Each number differs from its default, for example 4 levels against 8 and a minimum threshold
    // of 5 against 7, so a key that was ignored would show.
    const orb_params params(
        YAML::Load("Feature.max_num_keypoints: 1000\nFeature.scale_factor: 1.5\n"
                   "Feature.num_levels: 4\nFeature.ini_fast_threshold: 25\n"
                   "Feature.min_fast_threshold: 5\n"
                   "Feature.mask_rectangles: [[0.0, 0.5, 0.1, 0.2], [-0.5, 1.5, 0.9, 1.0]]"));
    EXPECT_EQ(params.max_num_keypoints, 1000u);
    EXPECT_FLOAT_EQ(params.scale_factor, 1.5f);
    EXPECT_EQ(params.num_levels, 4u);
    EXPECT_EQ(params.ini_fast_threshold, 25u);
    EXPECT_EQ(params.min_fast_threshold, 5u);
    ASSERT_EQ(params.mask_rectangles.size(), 2u);
    // Bounds below 0 or above 1 are accepted and kept as given, here -0.5 and 1.5; they are not
    // clamped while loading.
    EXPECT_EQ(params.mask_rectangles.at(1), (std::vector<float>{-0.5f, 1.5f, 0.9f, 1.0f}));
    EXPECT_EQ(printed(params),
              "- number of keypoints: 1000\n- scale factor: 1.5\n- number of levels: 4\n"
              "- initial fast threshold: 25\n- minimum fast threshold: 5\n"
              "- mask rectangles:\n  - [0, 0.5, 0.1, 0.2]\n  - [-0.5, 1.5, 0.9, 1]\n");
}

// The message is a prefix of the expected error text, so a row may stop early: the row for
// 4294967295 leaves out the remark in brackets that the row for 8388609 spells out.
struct bad_configuration {
    const char* yaml;
    const char* message;
};

// Limits are probed right at their edges: 0 and 65 for a range of 1 to 64, 256 for a maximum of
// 255, and 8388609, one more than 16777216 / 2. A budget of 0 is reported with the larger bound
// and one that is too large for doubling with the smaller, so the two messages must stay distinct.
TEST(OrbParams, UnusableValuesAreConfigurationErrors) {
    const std::vector<bad_configuration> cases = {
        {"Feature.mask_rectangles: [[0.0, 0.5, 0.1]]",
         "mask rectangle must contain four parameters"},
        {"Feature.mask_rectangles: [[0.5, 0.5, 0.0, 1.0]]", "x_max must be greater than x_min"},
        {"Feature.mask_rectangles: [[0.0, 0.5, 0.6, 0.2]]", "y_max must be greater than y_min"},
        // The first failing rectangle decides.
        {"Feature.mask_rectangles: [[0.0, 0.5, 0.6, 0.2], [0.0, 0.5]]",
         "y_max must be greater than y_min"},
        {"Feature.mask_rectangles: [[0.0, .nan, 0.1, 0.2]]",
         "Feature.mask_rectangles values must be finite numbers"},
        {"Feature.num_levels: 0", "Feature.num_levels must be between 1 and 64, got 0"},
        {"Feature.num_levels: 65", "Feature.num_levels must be between 1 and 64, got 65"},
        {"Feature.scale_factor: 1.0", "Feature.scale_factor must be a finite number above 1"},
        {"Feature.scale_factor: 0.8", "Feature.scale_factor must be a finite number above 1"},
        {"Feature.scale_factor: .nan", "Feature.scale_factor must be a finite number above 1"},
        {"Feature.scale_factor: .inf", "Feature.scale_factor must be a finite number above 1"},
        {"Feature.max_num_keypoints: 0",
         "Feature.max_num_keypoints must be between 1 and 16777216, got 0"},
        // Initialisation extracts twice the budget, which must stay within the extractor's bound.
        {"Feature.max_num_keypoints: 8388609",
         "Feature.max_num_keypoints must be between 1 and 8388608, got 8388609 (initialisation "
         "extracts twice as many)"},
        {"Feature.max_num_keypoints: 4294967295",
         "Feature.max_num_keypoints must be between 1 and 8388608, got 4294967295"},
        // Values that do not convert are refused with their key, not replaced by the default.
        {"Feature.max_num_keypoints: many",
         "Feature.max_num_keypoints must be a non-negative integer, got many"},
        {"Feature.max_num_keypoints: -1000",
         "Feature.max_num_keypoints must be a non-negative integer, got -1000"},
        {"Feature.max_num_keypoints: 1.5",
         "Feature.max_num_keypoints must be a non-negative integer, got 1.5"},
        {"Feature.num_levels: -8", "Feature.num_levels must be a non-negative integer, got -8"},
        {"Feature.num_levels: eight",
         "Feature.num_levels must be a non-negative integer, got eight"},
        {"Feature.ini_fast_threshold: [20]",
         "Feature.ini_fast_threshold must be a non-negative integer, got [20]"},
        {"Feature.min_fast_threshold: -7",
         "Feature.min_fast_threshold must be a non-negative integer, got -7"},
        // FAST compares 8-bit intensities.
        {"Feature.ini_fast_threshold: 256",
         "Feature.ini_fast_threshold must be at most 255, got 256"},
        {"Feature.min_fast_threshold: 1000",
         "Feature.min_fast_threshold must be at most 255, got 1000"},
        {"Feature.scale_factor: [1, 2]", "Feature.scale_factor must be a number, got [1, 2]"},
        {"Feature.scale_factor: big", "Feature.scale_factor must be a number, got big"},
        {"Feature.mask_rectangles: x",
         "Feature.mask_rectangles must be a list of rectangles, each a list of four numbers, got "
         "x"},
        {"Feature.mask_rectangles: 3",
         "Feature.mask_rectangles must be a list of rectangles, each a list of four numbers, got "
         "3"},
        {"Feature.mask_rectangles: [[0.0, a, 0.1, 0.2]]",
         "Feature.mask_rectangles must be a list of rectangles, each a list of four numbers, got "
         "[[0.0, a, 0.1, 0.2]]"},
    };
    for (const auto& c : cases) {
        try {
            const orb_params params(YAML::Load(c.yaml));
            // Reached when the constructor accepted the bad value. ADD_FAILURE records that
            // without leaving the loop, so the remaining rows still run.
            ADD_FAILURE() << "no error for " << c.yaml;
        } catch (const std::runtime_error& error) {
            // Searching backwards from position 0 can match at position 0 alone, which makes this
            // a test for a prefix. It matters because yaml-cpp's own exceptions also derive from
            // std::runtime_error and would be caught here; the text is what tells them from an
            // error that names the key.
            EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u)
                << c.yaml << ": " << error.what();
        }
    }
}

TEST(OrbParams, LevelTables) {
    const std::vector<float> scales = orb_params::make_scale_factors(8, 1.2f);
    const std::vector<float> expected_scales = {1.0f,    1.2f,     1.44f,     1.728f,
                                                2.0736f, 2.48832f, 2.985984f, 3.5831808f};
    ASSERT_EQ(scales.size(), 8u);
    const std::vector<float> inv_scales = orb_params::make_inv_scale_factors(8, 1.2f);
    const std::vector<float> sigma_sq = orb_params::make_level_sigma_sq(8, 1.2f);
    const std::vector<float> inv_sigma_sq = orb_params::make_inv_level_sigma_sq(8, 1.2f);
    // The running values repeat the products in float and in the same order as the tables. The
    // exact comparisons below depend on that: building a table with std::pow or in double could
    // change the last bit and fail.
    float running = 1.0f;
    float inv_running = 1.0f;
    for (std::size_t level = 0; level < 8; ++level) {
        EXPECT_FLOAT_EQ(scales.at(level), expected_scales.at(level));
        // The tables are built by float products, and each of them exactly so.
        EXPECT_EQ(scales.at(level), running);
        // The inverse scales are a running product of 1 / 1.2 and not the reciprocal of each
        // scale, whereas the inverse sigma is a true reciprocal. At level 2 the scale is 1.44, its
        // square 2.0736 and the inverse of that about 0.482.
        EXPECT_EQ(inv_scales.at(level), inv_running);
        EXPECT_EQ(sigma_sq.at(level), running * running);
        EXPECT_EQ(inv_sigma_sq.at(level), 1.0f / (running * running));
        running *= 1.2f;
        inv_running = (1.0f / 1.2f) * inv_running;
    }
    // A single level is the unscaled image alone, and zero levels give an empty table instead of a
    // lone 1.
    EXPECT_EQ(orb_params::make_scale_factors(1, 1.2f), std::vector<float>{1.0f});
    EXPECT_TRUE(orb_params::make_scale_factors(0, 1.2f).empty());
    EXPECT_TRUE(orb_params::make_inv_level_sigma_sq(0, 1.2f).empty());
}

}  // namespace
}  // namespace feature
}  // namespace kestrel
