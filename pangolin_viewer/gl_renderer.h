#ifndef KESTREL_PANGOLIN_VIEWER_GL_RENDERER_H
#define KESTREL_PANGOLIN_VIEWER_GL_RENDERER_H

#include <array>
#include <vector>

#include <Eigen/Core>

#include "pangolin_viewer/map_drawing.h"

namespace pangolin_viewer {

// Draws batches of lines and points with fixed-function OpenGL inside a viewport, under the
// given projection and model-view. Needs a current compatibility-profile context.
class gl_renderer {
public:
    // Blending (source alpha) and the depth test, once per context.
    static void enable_blending_and_depth();

    static void clear(const std::array<float, 4>& background_color);

    static void draw(const std::vector<draw_batch>& batches, const Eigen::Matrix4f& projection,
                     const Eigen::Matrix4f& model_view, int viewport_x, int viewport_y,
                     int viewport_width, int viewport_height);
};

}  // namespace pangolin_viewer

#endif  // KESTREL_PANGOLIN_VIEWER_GL_RENDERER_H
