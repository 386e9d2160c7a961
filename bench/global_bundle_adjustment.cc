// A global bundle adjustment of 50 keyframes and 5,000 landmarks for 10 iterations with Huber
// kernels, as the loop bundle adjuster and the map initialiser run it: keyframes 1 m apart along
// a 50 m path, each landmark seen by the 6 to 8 keyframes whose image it falls into. The map is
// rebuilt outside the timed region before every run.
#include <cstdio>
#include <memory>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include "kestrel/optimize/global_bundle_adjuster.h"
#include "tests/support/bundle_adjustment_map.h"

namespace {

using namespace kestrel;

const testing::optimization_scene& scene() {
    static const testing::optimization_scene s =
        testing::make_optimization_scene(50, 5000, 1.0, 0.05, 12, 1.0, 26.0);
    return s;
}

void BM_global_bundle_adjustment(benchmark::State& state) {
    spdlog::set_level(spdlog::level::warn);
    state.counters["observations"] = static_cast<double>(scene().observations.size());
    // The capped chi2 of the map after the last run, one measure for any solver.
    double last_map_chi2 = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        auto map = std::make_unique<testing::bundle_adjustment_map>(scene(), 0.005, 0.02, 0.05, 3);
        state.ResumeTiming();
        optimize::global_bundle_adjuster(&map->map_db, 10, true).optimize(0);
        state.PauseTiming();
        last_map_chi2 = map->capped_chi2();
        map.reset();
        state.ResumeTiming();
    }
    std::fprintf(stderr, "map chi2 %.3f\n", last_map_chi2);
}
BENCHMARK(BM_global_bundle_adjustment)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
