/*
 * Replays draw batches as immediate-mode OpenGL, one glBegin/glEnd pair per batch. Blending and
 * depth testing stay set in the context once enabled; draw does not clear, so clear has to come
 * first in a frame.
 */
#include "pangolin_viewer/gl_renderer.h"

#include <GL/glew.h>

namespace pangolin_viewer {

void gl_renderer::enable_blending_and_depth() {
    glEnable(GL_BLEND);
    // The result is alpha * new + (1 - alpha) * old: an edge with alpha 0.6 keeps 0.4 of the
    // colour behind it.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_DEPTH_TEST);
}

void gl_renderer::clear(const std::array<float, 4>& background_color) {
    glClearColor(background_color[0], background_color[1], background_color[2],
                 background_color[3]);
    // Depths left from the previous frame would hide parts of the new one. The viewport does not
    // limit glClear.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void gl_renderer::draw(const std::vector<draw_batch>& batches, const Eigen::Matrix4f& projection,
                       const Eigen::Matrix4f& model_view, const int viewport_x,
                       const int viewport_y, const int viewport_width, const int viewport_height) {
    glViewport(viewport_x, viewport_y, viewport_width, viewport_height);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(projection.data());  // Eigen is column-major, as OpenGL expects
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(model_view.data());

    for (const auto& batch : batches) {
        glColor4f(batch.color[0], batch.color[1], batch.color[2], batch.color[3]);
        if (batch.type == draw_batch::kind::lines) {
            // Width and point size must be set before glBegin; OpenGL rejects these calls between
            // glBegin and glEnd.
            glLineWidth(batch.width);
            glBegin(GL_LINES);
        } else {
            glPointSize(batch.width);
            glBegin(GL_POINTS);
        }
        for (const auto& vertex : batch.vertices) {
            glVertex3f(vertex.x(), vertex.y(), vertex.z());
        }
        glEnd();
    }
}

}  // namespace pangolin_viewer
