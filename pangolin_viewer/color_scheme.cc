/*
 * Turns a scheme name into a fixed set of colours. The constructor calls the one setter whose name
 * matches, and each setter assigns all the colour members, so nothing keeps its zero default. An
 * unknown name throws, so no half-filled object results.
 */
#include "pangolin_viewer/color_scheme.h"

#include <cctype>
#include <stdexcept>

namespace pangolin_viewer {

color_scheme::color_scheme(const std::string& color_set_str) {
    if (equals_ignore_case(color_set_str, "white")) {
        set_color_as_white();
    } else if (equals_ignore_case(color_set_str, "black")) {
        set_color_as_black();
    } else if (equals_ignore_case(color_set_str, "purple")) {
        set_color_as_purple();
    } else {
        throw std::runtime_error("undefined color scheme: " + color_set_str);
    }
}

bool color_scheme::equals_ignore_case(const std::string& a, const std::string& b) {
    // Equal lengths also keep b[i] in range in the loop below.
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // std::tolower is undefined for negative values other than EOF, and a plain char above 127
        // may be negative, hence the casts.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

void color_scheme::set_color_as_white() {
    background_color = {1.0f, 1.0f, 1.0f, 1.0f};
    grid_color = {0.7f, 0.7f, 0.7f};
    current_camera_color = {0.0f, 1.0f, 0.0f};
    keyframe_color = {0.0f, 0.0f, 1.0f};
    graph_edge_color = {0.0f, 1.0f, 0.0f, 0.6f};
    landmark_color = {0.0f, 0.0f, 0.0f};
    local_landmark_color = {1.0f, 0.0f, 0.0f};
}

void color_scheme::set_color_as_black() {
    background_color = {0.15f, 0.15f, 0.15f, 1.0f};
    grid_color = {0.3f, 0.3f, 0.3f};
    current_camera_color = {0.7f, 0.7f, 1.0f};
    keyframe_color = {0.0f, 1.0f, 0.0f};
    graph_edge_color = {0.7f, 0.7f, 1.0f, 0.4f};
    landmark_color = {0.9f, 0.9f, 0.9f};
    local_landmark_color = {1.0f, 0.1f, 0.1f};
}

void color_scheme::set_color_as_purple() {
    // Clearing is not blended, so an alpha of 0 still writes the red, green and blue in full.
    background_color = {0.05f, 0.05f, 0.3f, 0.0f};
    grid_color = {0.3f, 0.3f, 0.3f};
    current_camera_color = {0.7f, 0.7f, 1.0f};
    keyframe_color = {1.0f, 0.1f, 0.1f};
    graph_edge_color = {0.7f, 0.7f, 1.0f, 0.4f};
    landmark_color = {0.9f, 0.9f, 0.9f};
    local_landmark_color = {0.0f, 1.0f, 0.0f};
}

}  // namespace pangolin_viewer
