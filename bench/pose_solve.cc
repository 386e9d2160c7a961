// The dense single-pose solve as the pose optimizer runs it: one pose vertex, 1,500 pose-only
// edges with Huber kernels, 4 trials of 10 Levenberg-Marquardt iterations with the outliers of
// each trial left out of the next and the kernels dropped for the last one. The graph is built
// inside the timed loop, as every call builds its own.
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "kestrel/optimize/g2o/core/dense_optimizer.h"
#include "kestrel/optimize/g2o/core/sparse_optimizer.h"
#include "kestrel/optimize/g2o/se3/mono_perspective_pose_opt_edge.h"
#include "kestrel/optimize/g2o/se3/shot_vertex.h"
#include "tests/support/optimization_scene.h"

namespace {

using namespace kestrel;
using namespace kestrel::optimize::g2o;

constexpr unsigned int num_observations = 1500;

struct pose_problem {
    testing::optimization_scene scene;
    std::vector<unsigned int> used;
    util::se3quat start;
};

const pose_problem& problem() {
    static const pose_problem p = [] {
        pose_problem p;
        p.scene = testing::make_optimization_scene(1, 2 * num_observations, 1.0, 0.1, 31);
        for (unsigned int k = 0;
             k < p.scene.observations.size() && p.used.size() < num_observations; ++k) {
            p.used.push_back(k);
        }
        std::mt19937 engine(8);
        p.start = testing::random_perturbation(engine, 0.02, 0.1) * p.scene.true_poses_cw[0];
        return p;
    }();
    return p;
}

template <typename Optimizer>
unsigned int solve(const pose_problem& p, Optimizer& graph) {
    auto vtx = std::make_unique<se3::shot_vertex>();
    vtx->set_id(0);
    vtx->set_estimate(p.start);
    se3::shot_vertex* pose = graph.add_vertex(std::move(vtx));
    const double delta = std::sqrt(5.99146f);
    std::vector<base_edge*> edges;
    edges.reserve(p.used.size());
    for (const unsigned int k : p.used) {
        const auto& obs = p.scene.observations[k];
        auto edge = std::make_unique<se3::mono_perspective_pose_opt_edge>();
        edge->fx = testing::optimization_scene::fx;
        edge->fy = testing::optimization_scene::fy;
        edge->cx = testing::optimization_scene::cx;
        edge->cy = testing::optimization_scene::cy;
        edge->pos_w = p.scene.true_points_w[obs.point_idx];
        edge->set_measurement(obs.measurement);
        edge->set_vertex(0, pose);
        edge->set_robust_kernel(std::make_unique<huber_kernel>(delta));
        edges.push_back(graph.add_edge(std::move(edge)));
    }
    unsigned int num_bad = 0;
    for (unsigned int trial = 0; trial < 4; ++trial) {
        graph.initialize_optimization(0);
        graph.optimize(10);
        num_bad = 0;
        for (base_edge* edge : edges) {
            if (edge->level() != 0) {
                edge->compute_error();
            }
            const bool bad = 5.991459846496582 < edge->chi2();
            edge->set_level(bad ? 1 : 0);
            num_bad += bad;
            if (trial == 2) {
                edge->set_robust_kernel(nullptr);
            }
        }
    }
    return num_bad;
}

void BM_dense_pose_solve(benchmark::State& state) {
    const pose_problem& p = problem();
    for (auto _ : state) {
        dense_optimizer graph;
        benchmark::DoNotOptimize(solve(p, graph));
    }
}
BENCHMARK(BM_dense_pose_solve)->Unit(benchmark::kMillisecond);

// The same solve through the sparse block solver, for comparison.
void BM_sparse_pose_solve(benchmark::State& state) {
    const pose_problem& p = problem();
    for (auto _ : state) {
        sparse_optimizer graph;
        benchmark::DoNotOptimize(solve(p, graph));
    }
}
BENCHMARK(BM_sparse_pose_solve)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
