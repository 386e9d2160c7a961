#ifndef KESTREL_PANGOLIN_VIEWER_MAP_DRAWING_H
#define KESTREL_PANGOLIN_VIEWER_MAP_DRAWING_H

#include <array>
#include <vector>

#include <Eigen/Core>

#include "pangolin_viewer/color_scheme.h"
#include "pangolin_viewer/map_snapshot.h"
#include "pangolin_viewer/menu_state.h"

namespace pangolin_viewer {

// One batch of line segments (pairs of points) or points in one colour and width.
struct draw_batch {
    enum class kind { lines, points };

    kind type = kind::lines;
    std::array<float, 4> color{};
    float width = 1.0f;  // line width or point size
    point_list vertices;
};

// The sizes of the configuration that shape the drawing.
struct drawing_sizes {
    float keyframe_size = 0.1f;
    unsigned int keyframe_line_width = 1;
    unsigned int graph_line_width = 1;
    unsigned int point_size = 2;
    float camera_size = 0.15f;
    unsigned int camera_line_width = 2;
};

// Turns a map snapshot and the menu into the batches the map window draws, in drawing order:
// the grid (in the world's x-z plane), the current camera, the keyframes' frusta, the graph
// edges, the landmarks and the local landmarks. Pure geometry: no OpenGL.
class map_drawing {
public:
    map_drawing(const color_scheme& scheme, const drawing_sizes& sizes);

    std::vector<draw_batch> build(const map_snapshot& snapshot, const menu_state& menu) const;

    // The eight segments of a camera frustum of width w in camera coordinates, transformed by
    // `pose` (camera to world).
    static void append_frustum(const Eigen::Matrix4f& pose, float width, point_list& vertices);

    // 21 + 21 lines of the ten-metre grid, turned into the x-z plane.
    static point_list grid_lines();

private:
    draw_batch make_batch(draw_batch::kind type, const std::array<float, 3>& rgb,
                          float width) const;
    void append_keyframes(const map_snapshot& snapshot, const menu_state& menu,
                          std::vector<draw_batch>& batches) const;
    void append_landmarks(const map_snapshot& snapshot, const menu_state& menu,
                          std::vector<draw_batch>& batches) const;

    color_scheme scheme_;
    drawing_sizes sizes_;
};

}  // namespace pangolin_viewer

#endif  // KESTREL_PANGOLIN_VIEWER_MAP_DRAWING_H
