#ifndef KESTREL_PANGOLIN_VIEWER_VIEWER_SETTINGS_H
#define KESTREL_PANGOLIN_VIEWER_VIEWER_SETTINGS_H

#include <yaml-cpp/yaml.h>

#include "pangolin_viewer/color_scheme.h"
#include "pangolin_viewer/map_drawing.h"

namespace pangolin_viewer {

// The `PangolinViewer.` keys of the configuration: the frame rate of the frame window, the
// initial view, the drawing sizes and the colour scheme. An absent key keeps its default; a
// value of the wrong type or one the windows cannot show is refused with a std::runtime_error
// naming the key, an unknown scheme with "undefined color scheme: " and the name.
struct viewer_settings {
    explicit viewer_settings(const YAML::Node& yaml_node);

    // Line widths and point sizes beyond this are clamped by every OpenGL implementation.
    static constexpr unsigned int max_line_width = 100;
    // The slowest frame window still waits at most ten seconds per frame; faster than one
    // frame a millisecond it cannot wait.
    static constexpr double min_fps = 0.1;
    static constexpr double max_fps = 1000.0;

    float fps = 30.0f;
    float viewpoint_x = 0.0f;
    float viewpoint_y = -10.0f;
    float viewpoint_z = -0.1f;
    float viewpoint_f = 2000.0f;
    drawing_sizes sizes;
    color_scheme scheme{"black"};
};

}  // namespace pangolin_viewer

#endif  // KESTREL_PANGOLIN_VIEWER_VIEWER_SETTINGS_H
