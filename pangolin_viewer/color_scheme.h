#ifndef KESTREL_PANGOLIN_VIEWER_COLOR_SCHEME_H
#define KESTREL_PANGOLIN_VIEWER_COLOR_SCHEME_H

#include <array>
#include <string>

namespace pangolin_viewer {

// The colours of the map window for one of the named schemes "white", "black" and "purple"
// (names compared ignoring case). Components are red, green, blue (and alpha) in [0, 1].
class color_scheme {
public:
    // Throws std::runtime_error "undefined color scheme: " + name for any other name.
    explicit color_scheme(const std::string& color_set_str);
    virtual ~color_scheme() = default;

    // Same length and equal characters after lower-casing each.
    static bool equals_ignore_case(const std::string& a, const std::string& b);

    std::array<float, 4> background_color{};
    std::array<float, 3> grid_color{};
    std::array<float, 3> current_camera_color{};
    std::array<float, 3> keyframe_color{};
    std::array<float, 4> graph_edge_color{};
    std::array<float, 3> landmark_color{};
    std::array<float, 3> local_landmark_color{};

private:
    void set_color_as_white();
    void set_color_as_black();
    void set_color_as_purple();
};

}  // namespace pangolin_viewer

#endif  // KESTREL_PANGOLIN_VIEWER_COLOR_SCHEME_H
