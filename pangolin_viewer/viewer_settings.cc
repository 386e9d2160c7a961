#include "pangolin_viewer/viewer_settings.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "kestrel/util/yaml_value.h"

namespace pangolin_viewer {
namespace {

namespace util = kestrel::util;

// A float key read in double precision, so that a value beyond the float range is refused
// rather than turned into infinity.
float read_finite(const YAML::Node& yaml_node, const std::string& key, const float fallback) {
    const double value = util::read_or(yaml_node, key, static_cast<double>(fallback));
    util::require_finite(key, value);
    const double limit = std::numeric_limits<float>::max();
    util::require_in_range(key, value, -limit, limit);
    return static_cast<float>(value);
}

float read_positive(const YAML::Node& yaml_node, const std::string& key, const float fallback) {
    const float value = read_finite(yaml_node, key, fallback);
    util::require_positive(key, value);
    return value;
}

unsigned int read_width(const YAML::Node& yaml_node, const std::string& key,
                        const unsigned int fallback) {
    const unsigned int value = util::read_or(yaml_node, key, fallback);
    util::require_in_range(key, value, 1u, viewer_settings::max_line_width);
    return value;
}

// Only a single name is a scheme; a list or a map is refused.
std::string read_color_scheme_name(const YAML::Node& yaml_node) {
    return util::read_or<std::string>(yaml_node, "PangolinViewer.color_scheme", "black");
}

}  // namespace

viewer_settings::viewer_settings(const YAML::Node& yaml_node)
    : fps(read_finite(yaml_node, "PangolinViewer.fps", 30.0f)),
      viewpoint_x(read_finite(yaml_node, "PangolinViewer.viewpoint_x", 0.0f)),
      viewpoint_y(read_finite(yaml_node, "PangolinViewer.viewpoint_y", -10.0f)),
      viewpoint_z(read_finite(yaml_node, "PangolinViewer.viewpoint_z", -0.1f)),
      viewpoint_f(read_positive(yaml_node, "PangolinViewer.viewpoint_f", 2000.0f)),
      sizes{read_positive(yaml_node, "PangolinViewer.keyframe_size", 0.1f),
            read_width(yaml_node, "PangolinViewer.keyframe_line_width", 1),
            read_width(yaml_node, "PangolinViewer.graph_line_width", 1),
            read_width(yaml_node, "PangolinViewer.point_size", 2),
            read_positive(yaml_node, "PangolinViewer.camera_size", 0.15f),
            read_width(yaml_node, "PangolinViewer.camera_line_width", 2)},
      scheme(read_color_scheme_name(yaml_node)) {
    util::require_in_range("PangolinViewer.fps", fps, min_fps, max_fps);
    // The initial view looks at the origin with the up vector along -y: from a point on the y
    // axis its direction would be parallel to the up vector and the view undefined.
    if (viewpoint_x == 0.0f && viewpoint_z == 0.0f) {
        throw std::runtime_error(
            "PangolinViewer.viewpoint_x and PangolinViewer.viewpoint_z must not both be 0 (the "
            "view would look along its up axis)");
    }
}

}  // namespace pangolin_viewer
