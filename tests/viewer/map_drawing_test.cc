/*
 * Checks how a map snapshot and the menu's switches become a list of draw batches, each with one
 * colour and its vertices. The fixture builds a small map of three linked keyframes and two
 * landmarks, and the tests change the menu, build the batches and look them up by colour. The last
 * test uses an empty snapshot and relies on the order of the batches instead.
 */
#include "pangolin_viewer/map_drawing.h"

#include <gtest/gtest.h>

namespace pangolin_viewer {
namespace {

keyframe_view make_keyframe(const unsigned int id, const float x) {
    keyframe_view keyframe;
    keyframe.id = id;
    keyframe.center = Eigen::Vector3f(x, 0, 0);
    // The centre is also the translation of the camera-to-world pose, so the two fields have to
    // agree: edges are checked against the centres, while a frustum needs a full pose.
    keyframe.cam_pose_inv.topRightCorner<3, 1>() = keyframe.center;
    return keyframe;
}

// Returns the first batch of that colour, or null if there is none. The pointer refers into the
// vector passed in, so it must not be used after that vector is reassigned or destroyed.
const draw_batch* find_batch(const std::vector<draw_batch>& batches,
                             const std::array<float, 4>& color) {
    for (const auto& batch : batches) {
        if (batch.color == color) {
            return &batch;
        }
    }
    return nullptr;
}

// Batches store four components while most scheme colours have three, so an alpha of 1 is added
// before comparing.
std::array<float, 4> opaque(const std::array<float, 3>& rgb) {
    return {rgb[0], rgb[1], rgb[2], 1.0f};
}

class MapDrawing : public ::testing::Test {
protected:
    MapDrawing() : scheme_("white"), drawing_(scheme_, drawing_sizes()) {
        // Keyframes 3 and 7 are covisible (listed on both); 7's spanning parent is 3 and 7 has a
        // loop edge to 9.
        keyframe_view k3 = make_keyframe(3, 0.0f);
        keyframe_view k7 = make_keyframe(7, 1.0f);
        keyframe_view k9 = make_keyframe(9, 2.0f);
        k3.covisibilities.push_back({7, k7.center});
        k7.covisibilities.push_back({3, k3.center});
        k7.has_spanning_parent = true;
        k7.spanning_parent_center = k3.center;
        k7.loop_edges.push_back({9, k9.center});
        k9.loop_edges.push_back({7, k7.center});
        snapshot_.keyframes = {k3, k7, k9};
        snapshot_.landmarks = {Eigen::Vector3f(0, 0, 5)};
        // The same point appears in both local lists, so that the tests can tell whether it is
        // drawn in the local colour or with the ordinary landmarks.
        snapshot_.local_landmarks_in_map = {Eigen::Vector3f(1, 0, 5)};
        snapshot_.local_landmarks = {Eigen::Vector3f(1, 0, 5)};
    }

    // Has to stay above drawing_, which is constructed from it: members are initialised in the
    // order of declaration.
    color_scheme scheme_;
    map_drawing drawing_;
    map_snapshot snapshot_;
};

TEST_F(MapDrawing, EachGraphEdgeIsDrawnOnce) {
    const auto batches = drawing_.build(snapshot_, menu_state());
    const draw_batch* edges = find_batch(batches, scheme_.graph_edge_color);
    ASSERT_NE(edges, nullptr);
    // 3-7 covisibility (from 3), 7->3 spanning, 7-9 loop (from 7).
    ASSERT_EQ(edges->vertices.size(), 6u);
    // Three edges with two ends each make the six vertices. Drawing the covisibility and the loop
    // edge from both of their keyframes would give five edges and ten vertices.
    EXPECT_EQ(edges->vertices[0], Eigen::Vector3f(0, 0, 0));
    EXPECT_EQ(edges->vertices[1], Eigen::Vector3f(1, 0, 0));
    EXPECT_EQ(edges->vertices[2], Eigen::Vector3f(1, 0, 0));
    EXPECT_EQ(edges->vertices[3], Eigen::Vector3f(0, 0, 0));
    EXPECT_EQ(edges->vertices[5], Eigen::Vector3f(2, 0, 0));

    const draw_batch* frusta = find_batch(batches, opaque(scheme_.keyframe_color));
    ASSERT_NE(frusta, nullptr);
    // One frustum of 16 vertices for each of the three keyframes, all in a single batch.
    EXPECT_EQ(frusta->vertices.size(), 3u * 16u);
}

TEST_F(MapDrawing, LocalLandmarksAreColouredOnlyWhenShown) {
    menu_state menu;
    auto batches = drawing_.build(snapshot_, menu);
    ASSERT_NE(find_batch(batches, opaque(scheme_.local_landmark_color)), nullptr);
    // The local point has a batch of its own here, which leaves only (0, 0, 5) among the ordinary
    // landmarks.
    EXPECT_EQ(find_batch(batches, opaque(scheme_.landmark_color))->vertices.size(), 1u);

    // Hiding the local map does not hide its points: the local one joins the ordinary batch, which
    // grows from one vertex to two.
    menu.show_local_map = false;
    batches = drawing_.build(snapshot_, menu);
    EXPECT_EQ(find_batch(batches, opaque(scheme_.local_landmark_color)), nullptr);
    EXPECT_EQ(find_batch(batches, opaque(scheme_.landmark_color))->vertices.size(), 2u);

    // The menu is carried over from the step above, so the local map is still off as well.
    menu.show_landmarks = false;
    menu.show_graph = false;
    menu.show_keyframes = false;
    batches = drawing_.build(snapshot_, menu);
    // Only the current camera remains.
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].color, opaque(scheme_.current_camera_color));
}

TEST_F(MapDrawing, GridAndCameraGeometry) {
    menu_state menu;
    menu.show_grid = true;
    menu.frame_size = 2.0f;
    // With an empty snapshot only the grid and the camera have anything to draw, and the grid
    // comes first.
    const auto batches = drawing_.build(map_snapshot(), menu);
    ASSERT_GE(batches.size(), 2u);
    const draw_batch& grid = batches[0];
    EXPECT_EQ(grid.color, opaque(scheme_.grid_color));
    // 84 vertices are the ends of 42 line segments.
    ASSERT_EQ(grid.vertices.size(), 84u);
    for (const auto& vertex : grid.vertices) {
        EXPECT_EQ(vertex.y(), 0.0f);  // the x-z plane
    }
    EXPECT_EQ(grid.vertices[0], Eigen::Vector3f(10, 0, -10));

    // The camera at the identity pose: frustum of width 0.15 x 2.
    const draw_batch& camera = batches[1];
    ASSERT_EQ(camera.vertices.size(), 16u);
    // This corner has x equal to the full width of 0.3, y to three quarters of it (0.225) and z to
    // 0.6 of it (0.18). The comparison is approximate because these are rounded float products.
    EXPECT_TRUE(camera.vertices[1].isApprox(Eigen::Vector3f(0.3f, 0.225f, 0.18f)));
}

}  // namespace
}  // namespace pangolin_viewer
