#ifndef KESTREL_TESTS_SUPPORT_REPROJECTION_GRAPH_H
#define KESTREL_TESTS_SUPPORT_REPROJECTION_GRAPH_H

#include <vector>

#include "kestrel/optimize/g2o/core/base_edge.h"
#include "kestrel/optimize/g2o/landmark_vertex.h"
#include "kestrel/optimize/g2o/core/optimizer.h"
#include "kestrel/optimize/g2o/se3/shot_vertex.h"
#include "tests/support/optimization_scene.h"

namespace kestrel {
namespace testing {

// A bundle adjustment graph of a scene: pose vertices 0 .. n-1 (the first `num_fixed` fixed at
// the truth, the others perturbed) and point vertices n + j (perturbed, marginalised), one
// monocular reprojection edge per observation in the scene's order, with a Huber kernel of the
// 2-dof 95 % quantile when asked. The perturbations are seeded: every graph of a scene is alike.
struct reprojection_graph {
    reprojection_graph(const optimization_scene& scene, unsigned int num_fixed, bool use_huber,
                       optimize::g2o::optimizer& graph);

    std::vector<optimize::g2o::se3::shot_vertex*> poses;
    std::vector<optimize::g2o::landmark_vertex*> points;
    std::vector<optimize::g2o::base_edge*> edges;
};

}  // namespace testing
}  // namespace kestrel

#endif  // KESTREL_TESTS_SUPPORT_REPROJECTION_GRAPH_H
