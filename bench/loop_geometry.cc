// The geometry of one loop closure: a similarity RANSAC of 200 iterations over 200 landmark
// matches between two keyframes (30 % outliers, 0.5 px noise), the two-way refinement of the
// similarity over the same matches, and the pose graph optimisation of a drifted ring of 200
// keyframes (50 iterations, essential graph of spanning tree and covisibilities). Fixtures are
// rebuilt outside the timed region where a run changes them.
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include "kestrel/optimize/graph_optimizer.h"
#include "kestrel/optimize/transform_optimizer.h"
#include "kestrel/solve/sim3_solver.h"
#include "tests/support/keyframe_ring.h"
#include "tests/support/similar_keyframe_pair.h"

namespace {

using namespace kestrel;

testing::similar_keyframe_pair::options pair_options() {
    testing::similar_keyframe_pair::options opts;
    opts.num_matches = 200;
    opts.num_outliers = 60;
    opts.pixel_noise = 0.5;
    opts.cam_pose_1w = util::se3quat(
        Eigen::Quaterniond(Eigen::AngleAxisd(0.3, Eigen::Vector3d(0.0, 1.0, 0.2).normalized())),
        Eigen::Vector3d(1.0, 0.5, -2.0));
    return opts;
}

void BM_sim3_ransac_200_matches(benchmark::State& state) {
    testing::similar_keyframe_pair pair(pair_options());
    const std::vector<data::landmark*> matched = pair.matches();
    for (auto _ : state) {
        solve::sim3_solver solver(pair.keyfrm_1.get(), pair.keyfrm_2.get(), matched, false, 20);
        solver.run_ransac(200);
        benchmark::DoNotOptimize(solver.has_solution());
    }
}
BENCHMARK(BM_sim3_ransac_200_matches)->Unit(benchmark::kMillisecond);

void BM_transform_optimizer_200_matches(benchmark::State& state) {
    testing::similar_keyframe_pair pair(pair_options());
    util::sim3::vector7 v;
    v << 0.01, -0.015, 0.005, 0.03, -0.04, 0.02, 0.03;
    const util::sim3 start = util::sim3::exp(v) * pair.opts.sim3_12;
    for (auto _ : state) {
        std::vector<data::landmark*> matched = pair.matches();
        util::sim3 sim3_12 = start;
        benchmark::DoNotOptimize(optimize::transform_optimizer(false, 10).optimize(
            pair.keyfrm_1.get(), pair.keyfrm_2.get(), matched, sim3_12, 10.0f));
    }
}
BENCHMARK(BM_transform_optimizer_200_matches)->Unit(benchmark::kMillisecond);

void BM_pose_graph_200_keyframes(benchmark::State& state) {
    spdlog::set_level(spdlog::level::warn);
    for (auto _ : state) {
        state.PauseTiming();
        auto ring = std::make_unique<testing::keyframe_ring>(200, 3);
        data::keyframe* loop_keyfrm = ring->keyfrms.front();
        data::keyframe* curr_keyfrm = ring->keyfrms.back();
        const optimize::keyframe_sim3_map non_corrected = ring->non_corrected_sim3s();
        const optimize::keyframe_sim3_map corrected = ring->corrected_sim3s();
        state.ResumeTiming();
        optimize::graph_optimizer(&ring->map_db, false)
            .optimize(loop_keyfrm, curr_keyfrm, non_corrected, corrected,
                      {{curr_keyfrm, {loop_keyfrm}}});
        state.PauseTiming();
        ring.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_pose_graph_200_keyframes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
