/*
 * Checks the path of the viewer's settings from YAML text through the config to the finished
 * viewer: the defaults, keys that are set, values that are refused, and the frame interval derived
 * from the frame rate. Each YAML text starts from a valid camera description, to which a test adds
 * viewer keys. Refused values are tried both by building a viewer and through the config's key
 * check, which must report the same message with the file name in front.
 */
#include "pangolin_viewer/viewer_settings.h"
#include "pangolin_viewer/viewer.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "kestrel/config.h"
#include "tests/support/camera_yaml.h"
#include "tests/support/error_message.h"
#include "tests/support/idle_system_control.h"

namespace pangolin_viewer {
namespace {

using kestrel::testing::error_message;
using kestrel::testing::idle_system_control;
using kestrel::testing::starts_with;

// Builds a viewer from YAML text with a system control that stands idle and null for the last two
// arguments, as these tests only read settings. An exception thrown on the way reaches the caller,
// which the tests of refused values depend on.
std::unique_ptr<viewer> make_viewer(const std::string& yaml) {
    const auto cfg = std::make_shared<kestrel::config>(YAML::Load(yaml), "test.yaml");
    return std::make_unique<viewer>(cfg, std::make_unique<idle_system_control>(), nullptr, nullptr);
}

TEST(ViewerSettings, DefaultsWithoutViewerKeys) {
    const auto v = make_viewer(kestrel::testing::perspective_camera_yaml());
    // 33 ms is the interval for 30 frames per second: 1000 / 30 = 33.3, with the fraction dropped.
    EXPECT_EQ(v->get_interval_ms(), 33u);
    EXPECT_EQ(v->get_viewpoint_x(), 0.0f);
    EXPECT_EQ(v->get_viewpoint_y(), -10.0f);
    EXPECT_EQ(v->get_viewpoint_z(), -0.1f);
    EXPECT_EQ(v->get_viewpoint_f(), 2000.0f);
    EXPECT_EQ(v->get_drawing_sizes().keyframe_size, 0.1f);
    EXPECT_EQ(v->get_drawing_sizes().point_size, 2u);
    EXPECT_EQ(v->get_drawing_sizes().camera_line_width, 2u);
    // Compared with a scheme built by name rather than with numbers, so a change to the palette
    // does not break this test.
    EXPECT_EQ(v->get_color_scheme().background_color, color_scheme("black").background_color);
    EXPECT_EQ(v->map_window_title, "PangolinViewer: Map Viewer");
    EXPECT_EQ(v->frame_window_title, "PangolinViewer: Frame Viewer");
}

TEST(ViewerSettings, KeysAreRead) {
    using kestrel::testing::with_key;
    std::string yaml =
        with_key(kestrel::testing::perspective_camera_yaml(), "PangolinViewer.fps", "20");
    // Each call takes the text returned by the previous one, so the keys add up in a single
    // document.
    yaml = with_key(yaml, "PangolinViewer.viewpoint_f", "1500");
    yaml = with_key(yaml, "PangolinViewer.point_size", "5");
    yaml = with_key(yaml, "PangolinViewer.color_scheme", "PURPLE");
    const auto v = make_viewer(yaml);
    // 1000 ms / 20 frames = 50 ms.
    EXPECT_EQ(v->get_interval_ms(), 50u);
    EXPECT_EQ(v->get_viewpoint_f(), 1500.0f);
    EXPECT_EQ(v->get_drawing_sizes().point_size, 5u);
    EXPECT_EQ(v->get_color_scheme().background_color, color_scheme("purple").background_color);
}

// Values of the wrong type and values the windows cannot show are refused naming the key; the
// config's start-up check reports them with the file.
TEST(ViewerSettings, UnusableValuesAreRefused) {
    struct case_t {
        std::string key;
        std::string value;
        std::string message_start;
    };
    // The rows cover wrong types, non-finite numbers and values out of range. 1e39 is a finite
    // double but exceeds the largest float, about 3.4e38. A viewpoint_z of 0 is refused because
    // viewpoint_x is 0 by default. 4294967295 still fits an unsigned 32-bit integer, so it fails
    // on the range, whereas -1 and 1.5 fail as integers. Some messages are given only in part,
    // since just their beginning is compared.
    const case_t cases[] = {
        {"PangolinViewer.fps", "fast", "PangolinViewer.fps must be a number, got fast"},
        {"PangolinViewer.fps", ".nan", "PangolinViewer.fps must be a finite number, got nan"},
        {"PangolinViewer.fps", "0", "PangolinViewer.fps must be between 0.1 and 1000, got 0"},
        {"PangolinViewer.fps", "5000", "PangolinViewer.fps must be between 0.1 and 1000"},
        {"PangolinViewer.viewpoint_x", ".inf",
         "PangolinViewer.viewpoint_x must be a finite number, got inf"},
        {"PangolinViewer.viewpoint_y", "1e39", "PangolinViewer.viewpoint_y must be between"},
        {"PangolinViewer.viewpoint_z", "0",
         "PangolinViewer.viewpoint_x and PangolinViewer.viewpoint_z must not both be 0"},
        {"PangolinViewer.viewpoint_f", "abc",
         "PangolinViewer.viewpoint_f must be a number, got abc"},
        {"PangolinViewer.viewpoint_f", "-2000",
         "PangolinViewer.viewpoint_f must be a finite number above 0, got -2000"},
        {"PangolinViewer.keyframe_size", "-0.1",
         "PangolinViewer.keyframe_size must be a finite number above 0, got -0.1"},
        {"PangolinViewer.camera_size", "0",
         "PangolinViewer.camera_size must be a finite number above 0, got 0"},
        {"PangolinViewer.keyframe_line_width", "-1",
         "PangolinViewer.keyframe_line_width must be a non-negative integer, got -1"},
        {"PangolinViewer.graph_line_width", "0",
         "PangolinViewer.graph_line_width must be between 1 and 100, got 0"},
        {"PangolinViewer.point_size", "4294967295",
         "PangolinViewer.point_size must be between 1 and 100, got 4294967295"},
        {"PangolinViewer.camera_line_width", "1.5",
         "PangolinViewer.camera_line_width must be a non-negative integer, got 1.5"},
        {"PangolinViewer.color_scheme", "[white]",
         "PangolinViewer.color_scheme must be a single value, got [white]"},
        {"PangolinViewer.color_scheme", "blue", "undefined color scheme: blue"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + ": " + c.value);
        // One key is added to an otherwise valid text, so the error can only come from that key.
        const std::string yaml =
            kestrel::testing::with_key(kestrel::testing::perspective_camera_yaml(), c.key, c.value);
        // Building the viewer gives the bare message, without the name of the file.
        const std::string message = error_message([&] { make_viewer(yaml); });
        EXPECT_TRUE(starts_with(message, c.message_start)) << message;
        const kestrel::config cfg(YAML::Load(yaml), "test.yaml");
        // The second route needs no viewer: the check is handed a function that constructs the
        // settings from the node, and the error comes back with "test.yaml: " in front.
        const std::string at_start_up = error_message(
            [&] { cfg.check_keys([](const YAML::Node& node) { viewer_settings{node}; }); });
        EXPECT_TRUE(starts_with(at_start_up, "test.yaml: " + c.message_start)) << at_start_up;
    }
}

TEST(ViewerSettings, IntervalStaysSaneForAnyFrameRate) {
    struct case_t {
        float fps;
        unsigned int interval_ms;
    };
    // compute_interval_ms also has to cope with rates that the settings refuse. 5000 would give
    // 0.2 ms, which is raised to 1 so that the interval never becomes 0. Zero, negative, NaN and
    // infinite rates fall back to 33 ms, and 0.5 gives 1000 / 0.5 = 2000 ms.
    const case_t cases[] = {{30.0f, 33u}, {1000.0f, 1u}, {5000.0f, 1u}, {0.0f, 33u},
                            {-5.0f, 33u}, {0.5f, 2000u}, {NAN, 33u},    {INFINITY, 33u}};
    for (const auto& c : cases) {
        EXPECT_EQ(viewer::compute_interval_ms(c.fps), c.interval_ms) << c.fps;
    }
}

}  // namespace
}  // namespace pangolin_viewer
