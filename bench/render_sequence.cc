// Rendering rate of the synthetic sequence renderer: 640 x 480 frames of the default room along
// the loop path. The frames_per_second counter is the figure to compare with the 100 frames
// per second that the test sequences need.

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

void run(benchmark::State& state, const renderer& view) {
    const auto poses = make_camera_path(path_kind::loop, 900, room_options{});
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

BENCHMARK(render_640x480)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(render_640x480_distorted)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(make_default_room)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
