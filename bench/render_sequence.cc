// Rendering rate of the synthetic sequence renderer: 640 x 480 frames of the default room along
// each camera path (0 loop, 1 forward, 2 sideways, 3 rotation). The frames_per_second counter is
// the figure to compare with the 100 frames per second that the test sequences need.

#include <memory>

#include <benchmark/benchmark.h>

#include "tools/render_sequence/camera_path.h"
#include "tools/render_sequence/renderer.h"

namespace {

using namespace kestrel::tools;

const renderer& default_renderer() {
    static const renderer view(std::make_shared<const scene>(make_room_scene(room_options{})),
                               pinhole_camera{});
    return view;
}

// Renders frames spread over the path of the benchmark's argument (a path_kind).
void run(benchmark::State& state, const renderer& view) {
    const auto kind = static_cast<path_kind>(state.range(0));
    const auto poses = make_camera_path(kind, default_num_frames(kind), room_options{});
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(view.render(poses[i]).data);
        i = (i + 97) % poses.size();
    }
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void render_640x480(benchmark::State& state) { run(state, default_renderer()); }

void render_640x480_distorted(benchmark::State& state) {
    pinhole_camera camera;
    camera.k1 = -0.2;
    camera.k2 = 0.05;
    static const renderer view(std::make_shared<const scene>(make_room_scene(room_options{})),
                               camera);
    run(state, view);
}

void make_default_room(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(make_room_scene(room_options{}).planes().data());
    }
}

}  // namespace

BENCHMARK(render_640x480)
    ->ArgName("path")
    ->DenseRange(static_cast<int>(path_kind::loop), static_cast<int>(path_kind::rotation))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(render_640x480_distorted)
    ->ArgName("path")
    ->Arg(static_cast<int>(path_kind::loop))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(make_default_room)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
