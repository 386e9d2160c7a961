/*
 * Fills the caller's optimizer with vertices and edges and keeps plain pointers to them for the
 * tests. The graph takes over the objects, so those pointers are usable only as long as it keeps
 * them. Vertices come first because the edges look them up by the scene's pose and point indices.
 */
#include "tests/support/reprojection_graph.h"

#include <cmath>
#include <memory>
#include <random>

#include "kestrel/optimize/g2o/core/huber_kernel.h"
#include "kestrel/optimize/g2o/se3/mono_perspective_reproj_edge.h"

namespace kestrel {
namespace testing {

using namespace optimize::g2o;

reprojection_graph::reprojection_graph(const optimization_scene& scene,
                                       const unsigned int num_fixed, const bool use_huber,
                                       optimizer& graph) {
    // The quantile bounds a squared error, while the kernel takes the unsquared width, about
    // 2.448.
    const double huber_delta = std::sqrt(5.99146f);
    std::mt19937 engine(3);
    std::normal_distribution<double> normal(0.0, 0.1);
    const unsigned int num_poses = scene.true_poses_cw.size();
    for (unsigned int i = 0; i < num_poses; ++i) {
        auto vtx = std::make_unique<se3::shot_vertex>();
        vtx->set_id(static_cast<int>(i));
        vtx->set_fixed(i < num_fixed);
        // The perturbation is multiplied on the left, so it acts in the camera frame. Fixed poses
        // draw no random numbers, hence another num_fixed also changes the noise of the remaining
        // vertices.
        vtx->set_estimate(i < num_fixed
                              ? scene.true_poses_cw[i]
                              : random_perturbation(engine, 0.02, 0.05) * scene.true_poses_cw[i]);
        poses.push_back(graph.add_vertex(std::move(vtx)));
    }
    for (unsigned int j = 0; j < scene.true_points_w.size(); ++j) {
        auto vtx = std::make_unique<landmark_vertex>();
        // Point ids continue after the pose ids to stay unique: with 3 poses, point 0 gets id 3.
        vtx->set_id(static_cast<int>(num_poses + j));
        vtx->set_marginalized(true);
        vtx->set_estimate(scene.true_points_w[j] +
                          Eigen::Vector3d(normal(engine), normal(engine), normal(engine)));
        points.push_back(graph.add_vertex(std::move(vtx)));
    }
    for (const auto& obs : scene.observations) {
        auto edge = std::make_unique<se3::mono_perspective_reproj_edge>();
        edge->fx = optimization_scene::fx;
        edge->fy = optimization_scene::fy;
        edge->cx = optimization_scene::cx;
        edge->cy = optimization_scene::cy;
        edge->set_measurement(obs.measurement);
        // Slot 0 takes the point and slot 1 the pose.
        edge->set_vertex(0, points[obs.point_idx]);
        edge->set_vertex(1, poses[obs.pose_idx]);
        if (use_huber) {
            edge->set_robust_kernel(std::make_unique<huber_kernel>(huber_delta));
        }
        edges.push_back(graph.add_edge(std::move(edge)));
    }
}

}  // namespace testing
}  // namespace kestrel
