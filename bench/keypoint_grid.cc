// Keypoint search near a predicted position: the grid search against a scan of every keypoint
// with the same acceptance test (the reference), for a frame of 2000 keypoints and a 15-pixel
// window, as projection matching uses it.
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "kestrel/camera/perspective.h"
#include "kestrel/data/frame.h"

namespace {

using namespace kestrel;

// Times a window lookup through the grid, the same lookup by brute force, and the filling of the
// grid, all on one random scene. the_scene() builds the keypoints, queries and grid on first use,
// and the benchmarks only read them, so both searches walk the same queries in the same order.
struct scene {
    scene() {
        std::mt19937 engine(7);
        std::uniform_real_distribution<float> x(0.0f, 640.0f);
        std::uniform_real_distribution<float> y(0.0f, 480.0f);
        for (int i = 0; i < 2000; ++i) {
            // The octave cycles through 0 to 7, which gives each value 250 of the 2000 keypoints.
            keypts.emplace_back(cv::Point2f(x(engine), y(engine)), 31.0f, 0.0f, 1.0f, i % 8);
            queries.emplace_back(x(engine), y(engine));
        }
        data::assign_keypoints_to_grid(camera.get(), keypts, grid);
    }

    std::unique_ptr<camera::perspective> camera = std::make_unique<camera::perspective>(
        "bench", camera::setup_type::Monocular, camera::color_order::Gray, 640, 480, 30.0, 500.0,
        500.0, 320.0, 240.0, 0.0, 0.0, 0.0, 0.0, 0.0);
    std::vector<cv::KeyPoint> keypts;
    std::vector<cv::Point2f> queries;
    data::keypoint_grid grid;
};

const scene& the_scene() {
    static const scene s;
    return s;
}

void grid_search(benchmark::State& state) {
    const auto& s = the_scene();
    std::size_t q = 0;
    for (auto _ : state) {
        const auto& query = s.queries[q++ % s.queries.size()];
        benchmark::DoNotOptimize(
            data::get_keypoints_in_cell(s.camera.get(), s.keypts, s.grid, query.x, query.y, 15.0f));
    }
}
BENCHMARK(grid_search);

void linear_scan(benchmark::State& state) {
    const auto& s = the_scene();
    std::size_t q = 0;
    for (auto _ : state) {
        const auto& query = s.queries[q++ % s.queries.size()];
        std::vector<unsigned int> indices;
        // Room for every keypoint up front, so push_back never reallocates during the scan.
        indices.reserve(s.keypts.size());
        for (unsigned int idx = 0; idx < s.keypts.size(); ++idx) {
            const auto& pt = s.keypts[idx].pt;
            // A square window with open borders: for a query at (100, 100), a keypoint at (114,
            // 114) is taken though it lies about 19.8 pixels away, while one at x = 115 is not.
            if (std::abs(pt.x - query.x) < 15.0f && std::abs(pt.y - query.y) < 15.0f) {
                indices.push_back(idx);
            }
        }
        benchmark::DoNotOptimize(indices);
    }
}
BENCHMARK(linear_scan);

void assign_grid(benchmark::State& state) {
    const auto& s = the_scene();
    for (auto _ : state) {
        // The grid comes back as a result, so the shared one that grid_search reads stays as
        // built.
        benchmark::DoNotOptimize(data::assign_keypoints_to_grid(s.camera.get(), s.keypts));
    }
}
BENCHMARK(assign_grid);

}  // namespace

BENCHMARK_MAIN();
