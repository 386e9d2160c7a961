/*
 * Checks that a colour scheme is chosen by name without regard to case, that it carries the
 * expected colours, and that an unknown name throws with the name in the message.
 */
#include "pangolin_viewer/color_scheme.h"

#include <array>
#include <stdexcept>

#include <gtest/gtest.h>

namespace pangolin_viewer {
namespace {

TEST(ColorScheme, NamesAreCaseInsensitive) {
    struct case_t {
        std::string name;
        std::array<float, 4> background;
        std::array<float, 3> keyframe;
    };
    const case_t cases[] = {
        {"white", {1, 1, 1, 1}, {0, 0, 1}},
        {"White", {1, 1, 1, 1}, {0, 0, 1}},
        {"black", {0.15f, 0.15f, 0.15f, 1}, {0, 1, 0}},
        {"PURPLE", {0.05f, 0.05f, 0.3f, 0}, {1, 0.1f, 0.1f}},
    };
    for (const auto& c : cases) {
        const color_scheme scheme(c.name);
        // The arrays are compared exactly, float by float, so a colour in the table has to be
        // written with the same value as in the scheme.
        EXPECT_EQ(scheme.background_color, c.background) << c.name;
        EXPECT_EQ(scheme.keyframe_color, c.keyframe) << c.name;
    }
    EXPECT_EQ(color_scheme("purple").local_landmark_color, (std::array<float, 3>{0, 1, 0}));
    EXPECT_EQ(color_scheme("white").graph_edge_color, (std::array<float, 4>{0, 1, 0, 0.6f}));
}

TEST(ColorScheme, UnknownNamesAreRejected) {
    // Near misses matter here: a name cut short, one with a letter too many and the empty name
    // must not match "white".
    for (const std::string name : {"blue", "whit", "whitee", ""}) {
        try {
            color_scheme scheme(name);
            // Reached only when the constructor accepts the name; without it a missing exception
            // would pass unnoticed.
            ADD_FAILURE() << name;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "undefined color scheme: " + name);
        }
    }
    // Only case is ignored. A trailing space still makes the names differ.
    EXPECT_TRUE(color_scheme::equals_ignore_case("BlAcK", "black"));
    EXPECT_FALSE(color_scheme::equals_ignore_case("black ", "black"));
}

}  // namespace
}  // namespace pangolin_viewer
