#include "pangolin_viewer/viewer.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "kestrel/config.h"
#include "tests/support/camera_yaml.h"
#include "tests/support/idle_system_control.h"

namespace pangolin_viewer {
namespace {

using kestrel::testing::idle_system_control;

std::unique_ptr<viewer> make_viewer(const std::string& yaml) {
    const auto cfg = std::make_shared<kestrel::config>(YAML::Load(yaml), "test.yaml");
    return std::make_unique<viewer>(cfg, std::make_unique<idle_system_control>(), nullptr, nullptr);
}

TEST(ViewerSettings, DefaultsWithoutViewerKeys) {
    const auto v = make_viewer(kestrel::testing::perspective_camera_yaml());
    EXPECT_EQ(v->get_interval_ms(), 33u);
    EXPECT_EQ(v->get_viewpoint_x(), 0.0f);
    EXPECT_EQ(v->get_viewpoint_y(), -10.0f);
    EXPECT_EQ(v->get_viewpoint_z(), -0.1f);
    EXPECT_EQ(v->get_viewpoint_f(), 2000.0f);
    EXPECT_EQ(v->get_drawing_sizes().keyframe_size, 0.1f);
    EXPECT_EQ(v->get_drawing_sizes().point_size, 2u);
    EXPECT_EQ(v->get_drawing_sizes().camera_line_width, 2u);
    EXPECT_EQ(v->get_color_scheme().background_color, color_scheme("black").background_color);
    EXPECT_EQ(v->map_window_title, "PangolinViewer: Map Viewer");
    EXPECT_EQ(v->frame_window_title, "PangolinViewer: Frame Viewer");
}

TEST(ViewerSettings, KeysAndFallbacks) {
    using kestrel::testing::with_key;
    std::string yaml =
        with_key(kestrel::testing::perspective_camera_yaml(), "PangolinViewer.fps", "20");
    yaml = with_key(yaml, "PangolinViewer.viewpoint_f", "abc");  // unconvertible: default
    yaml = with_key(yaml, "PangolinViewer.point_size", "5");
    yaml = with_key(yaml, "PangolinViewer.color_scheme", "PURPLE");
    const auto v = make_viewer(yaml);
    EXPECT_EQ(v->get_interval_ms(), 50u);
    EXPECT_EQ(v->get_viewpoint_f(), 2000.0f);
    EXPECT_EQ(v->get_drawing_sizes().point_size, 5u);
    EXPECT_EQ(v->get_color_scheme().background_color, color_scheme("purple").background_color);

    // A list is not a scheme name: the default scheme is used.
    const auto listed = make_viewer(with_key(kestrel::testing::perspective_camera_yaml(),
                                             "PangolinViewer.color_scheme", "[white]"));
    EXPECT_EQ(listed->get_color_scheme().background_color, color_scheme("black").background_color);

    try {
        make_viewer(with_key(kestrel::testing::perspective_camera_yaml(),
                             "PangolinViewer.color_scheme", "blue"));
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "undefined color scheme: blue");
    }
}

TEST(ViewerSettings, IntervalStaysSaneForAnyFrameRate) {
    struct case_t {
        float fps;
        unsigned int interval_ms;
    };
    const case_t cases[] = {{30.0f, 33u}, {1000.0f, 1u}, {5000.0f, 1u}, {0.0f, 33u},
                            {-5.0f, 33u}, {0.5f, 2000u}, {NAN, 33u},    {INFINITY, 33u}};
    for (const auto& c : cases) {
        EXPECT_EQ(viewer::compute_interval_ms(c.fps), c.interval_ms) << c.fps;
    }
}

}  // namespace
}  // namespace pangolin_viewer
