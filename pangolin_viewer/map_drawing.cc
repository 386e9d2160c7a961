/*
 * Turns a map snapshot and the menu's switches into coloured batches of lines and points, without
 * calling OpenGL itself. The batches come in a fixed order: grid, current camera, keyframes, graph
 * edges, landmarks. The menu can leave out each of them except the camera. Line vertices are
 * stored in pairs, one pair per segment, as GL_LINES in gl_renderer reads them, so whatever
 * appends to a line batch must add two points at a time.
 */
#include "pangolin_viewer/map_drawing.h"

#include <Eigen/LU>

namespace pangolin_viewer {

map_drawing::map_drawing(const color_scheme& scheme, const drawing_sizes& sizes)
    : scheme_(scheme), sizes_(sizes) {}

// The batch is opaque and the caller fills in its vertices. The width serves as line width or
// point size, depending on the type.
draw_batch map_drawing::make_batch(const draw_batch::kind type, const std::array<float, 3>& rgb,
                                   const float width) const {
    draw_batch batch;
    batch.type = type;
    batch.color = {rgb[0], rgb[1], rgb[2], 1.0f};
    batch.width = width;
    return batch;
}

std::vector<draw_batch> map_drawing::build(const map_snapshot& snapshot,
                                           const menu_state& menu) const {
    std::vector<draw_batch> batches;
    if (menu.show_grid) {
        draw_batch grid = make_batch(draw_batch::kind::lines, scheme_.grid_color, 1.0f);
        grid.vertices = grid_lines();
        batches.push_back(std::move(grid));
    }

    draw_batch camera = make_batch(draw_batch::kind::lines, scheme_.current_camera_color,
                                   static_cast<float>(sizes_.camera_line_width));
    // append_frustum needs the matrix that takes camera coordinates to world coordinates, hence
    // the inverse. Keyframes already carry theirs inverted.
    const Eigen::Matrix4f cam_pose_inv = snapshot.current_cam_pose.inverse().cast<float>();
    append_frustum(cam_pose_inv, sizes_.camera_size * menu.frame_size, camera.vertices);
    batches.push_back(std::move(camera));

    append_keyframes(snapshot, menu, batches);
    append_landmarks(snapshot, menu, batches);
    return batches;
}

// Appends a wireframe pyramid with its tip at the camera centre: four segments from the tip to the
// corners and four around the base, 16 vertices in all. The width is half the base's width: 1
// gives a base 2 wide and 1.5 high at depth 0.6.
void map_drawing::append_frustum(const Eigen::Matrix4f& pose, const float width,
                                 point_list& vertices) {
    const float w = width;
    const float h = w * 0.75f;
    const float z = w * 0.6f;
    const Eigen::Vector3f o(0, 0, 0);
    const Eigen::Vector3f a(w, h, z), b(w, -h, z), c(-w, -h, z), d(-w, h, z);
    const Eigen::Vector3f segments[][2] = {{o, a}, {o, b}, {o, c}, {o, d},
                                           {a, b}, {d, c}, {d, a}, {c, b}};
    for (const auto& segment : segments) {
        for (const auto& point : segment) {
            // Only the upper three rows of the pose are used, which assumes a last row of (0, 0,
            // 0, 1).
            vertices.push_back(pose.topLeftCorner<3, 3>() * point + pose.topRightCorner<3, 1>());
        }
    }
}

point_list map_drawing::grid_lines() {
    // (a, b, 0) of the grid goes to (-b, 0, a): the grid lies in the world's x-z plane.
    const auto to_world = [](const float a, const float b) { return Eigen::Vector3f(-b, 0, a); };
    point_list vertices;
    // These 21 lines run parallel to the x axis, one unit apart: index 3 gives the segment from
    // (10, 0, 3) to (-10, 0, 3).
    for (int index = -10; index <= 10; ++index) {
        const float i = static_cast<float>(index) * 10.0f * 0.1f;
        vertices.push_back(to_world(i, -10.0f));
        vertices.push_back(to_world(i, 10.0f));
    }
    // The same for 21 lines parallel to the z axis: index 3 gives (-3, 0, -10) to (-3, 0, 10).
    for (int index = -10; index <= 10; ++index) {
        const float i = static_cast<float>(index) * 10.0f * 0.1f;
        vertices.push_back(to_world(-10.0f, i));
        vertices.push_back(to_world(10.0f, i));
    }
    return vertices;
}

void map_drawing::append_keyframes(const map_snapshot& snapshot, const menu_state& menu,
                                   std::vector<draw_batch>& batches) const {
    if (menu.show_keyframes) {
        draw_batch frusta = make_batch(draw_batch::kind::lines, scheme_.keyframe_color,
                                       static_cast<float>(sizes_.keyframe_line_width));
        const float width = sizes_.keyframe_size * menu.frame_size;
        for (const auto& keyframe : snapshot.keyframes) {
            append_frustum(keyframe.cam_pose_inv, width, frusta.vertices);
        }
        batches.push_back(std::move(frusta));
    }
    // The graph has its own switch, so edges can be shown while the keyframe frusta are hidden.
    if (!menu.show_graph) {
        return;
    }
    // Filled by hand because the edge colour brings its own alpha, which make_batch would set to
    // 1.
    draw_batch edges;
    edges.type = draw_batch::kind::lines;
    edges.color = scheme_.graph_edge_color;
    edges.width = static_cast<float>(sizes_.graph_line_width);
    for (const auto& keyframe : snapshot.keyframes) {
        // Each edge is drawn once, from the keyframe with the smaller identifier.
        for (const auto& covisibility : keyframe.covisibilities) {
            // If keyframes 3 and 7 list each other, 3 adds the edge and 7 skips it. This relies on
            // both ends listing the link: one listed by 7 alone would not be drawn.
            if (covisibility.id >= keyframe.id) {
                edges.vertices.push_back(keyframe.center);
                edges.vertices.push_back(covisibility.center);
            }
        }
        // No identifier test here: the edge is added from the child's side only, so it appears
        // once even when the parent has the larger identifier.
        if (keyframe.has_spanning_parent) {
            edges.vertices.push_back(keyframe.center);
            edges.vertices.push_back(keyframe.spanning_parent_center);
        }
        for (const auto& loop_edge : keyframe.loop_edges) {
            if (loop_edge.id >= keyframe.id) {
                edges.vertices.push_back(keyframe.center);
                edges.vertices.push_back(loop_edge.center);
            }
        }
    }
    batches.push_back(std::move(edges));
}

void map_drawing::append_landmarks(const map_snapshot& snapshot, const menu_state& menu,
                                   std::vector<draw_batch>& batches) const {
    if (!menu.show_landmarks ||
        (snapshot.landmarks.empty() && snapshot.local_landmarks_in_map.empty())) {
        return;
    }
    const float point_size = static_cast<float>(sizes_.point_size) * menu.landmark_size;
    draw_batch points = make_batch(draw_batch::kind::points, scheme_.landmark_color, point_size);
    points.vertices = snapshot.landmarks;
    // With the local map hidden, its landmarks join the others in the ordinary colour. With it
    // shown, they are left out of this batch, and the one below draws local_landmarks in their own
    // colour at the same point size.
    if (!menu.show_local_map) {
        points.vertices.insert(points.vertices.end(), snapshot.local_landmarks_in_map.begin(),
                               snapshot.local_landmarks_in_map.end());
    }
    batches.push_back(std::move(points));

    if (menu.show_local_map) {
        draw_batch local =
            make_batch(draw_batch::kind::points, scheme_.local_landmark_color, point_size);
        local.vertices = snapshot.local_landmarks;
        batches.push_back(std::move(local));
    }
}

}  // namespace pangolin_viewer
