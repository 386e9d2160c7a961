// Two-view geometry timings: area matching of two rendered 2000-keypoint frames, and one
// two-view initialisation attempt (homography and fundamental RANSAC on their two threads, model
// choice, decomposition and triangulation checks). The goal for one attempt is 10 ms.
#include <algorithm>
#include <memory>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include "kestrel/camera/perspective.h"
#include "kestrel/initialize/perspective.h"
#include "kestrel/match/area.h"
#include "tests/support/rendered_two_view.h"
#include "tests/support/two_view_scene.h"

namespace {

using namespace kestrel;

// Rendered once, on the first call, and handed out as const, so the benchmarks can share the pair
// without resetting it. They call this before their loops, which keeps the rendering out of the
// measured time.
const testing::rendered_two_view& rendered_views() {
    static const auto views =
        testing::make_rendered_two_view(tools::path_kind::sideways, 0, 15, 2000);
    return *views;
}

void BM_area_match_in_window(benchmark::State& state) {
    const auto& views = rendered_views();
    // Starting positions for the search, one per keypoint of the first frame and in the same
    // order, so that index i means the same keypoint in both lists.
    std::vector<cv::Point2f> initial_pts;
    for (const auto& keypt : views.ref_frm.undist_keypts) {
        initial_pts.push_back(keypt.pt);
    }
    const match::area matcher(0.9f, true);
    std::vector<int> matches;
    unsigned int num_matches = 0;
    for (auto _ : state) {
        // The matcher gets a fresh copy in each iteration, so a change it makes to the points
        // cannot reach the next one. The copy is part of the measured time.
        auto prev_pts = initial_pts;
        num_matches = matcher.match_in_window(views.ref_frm, views.cur_frm, prev_pts, matches, 100);
        benchmark::DoNotOptimize(matches.data());
    }
    state.counters["keypoints_1"] = static_cast<double>(views.ref_frm.n_keypts);
    state.counters["keypoints_2"] = static_cast<double>(views.cur_frm.n_keypts);
    state.counters["matches"] = num_matches;
}
BENCHMARK(BM_area_match_in_window)->Unit(benchmark::kMillisecond);

void BM_perspective_initialization_rendered(benchmark::State& state) {
    spdlog::set_level(spdlog::level::warn);
    const auto& views = rendered_views();
    // Matched once before the loop: only the initialisation attempt is timed.
    const auto matches = testing::match_rendered_two_view(views);
    unsigned int num_success = 0;
    for (auto _ : state) {
        // A new initialiser per iteration carries nothing over from the attempt before; its
        // construction is included in the time.
        initialize::perspective initializer(views.ref_frm, 100, 50, 1.0f, 4.0f);
        num_success += initializer.initialize(views.cur_frm, matches) ? 1 : 0;
    }
    // A negative entry marks a keypoint without a match, while 0 is a valid index: the entries 3,
    // -1, 0 count as two matches.
    state.counters["matches"] = static_cast<double>(
        std::count_if(matches.begin(), matches.end(), [](const int m) { return 0 <= m; }));
    state.counters["success_rate"] =
        static_cast<double>(num_success) / static_cast<double>(state.iterations());
}
// Wall-clock time is needed because the attempt runs on several threads; the default CPU time
// covers the benchmark's own thread and would leave out the work of the others.
BENCHMARK(BM_perspective_initialization_rendered)->Unit(benchmark::kMillisecond)->UseRealTime();

// A heavier attempt: 1000 matches of a synthetic scene with noise and 10 % outliers.
void BM_perspective_initialization_1000_matches(benchmark::State& state) {
    spdlog::set_level(spdlog::level::warn);
    testing::scene_options options;
    options.num_points = 1000;
    options.rot_21 = testing::make_rotation(Eigen::Vector3d(0.1, 1.0, 0.0), 5.0);
    options.trans_21 = Eigen::Vector3d(-0.6, 0.05, 0.1);
    options.pixel_noise = 0.5;
    options.outlier_ratio = 0.1;
    const auto scene = testing::make_two_view_scene(options);
    const camera::perspective camera(
        "bench", camera::setup_type::Monocular, camera::color_order::Gray, testing::scene_cols,
        testing::scene_rows, 30.0, 500.0, 500.0, 320.0, 240.0, 0.0, 0.0, 0.0, 0.0, 0.0);
    // The frames are filled by hand with a camera, keypoints and bearings, without any image. The
    // frame holds a non-const camera pointer, hence the cast; the camera is declared first and so
    // outlives both frames.
    data::frame ref;
    ref.camera = const_cast<camera::perspective*>(&camera);
    ref.undist_keypts = scene.keypts_1;
    ref.bearings = scene.bearings_1;
    // The copy takes over the camera pointer; the keypoints and bearings are then replaced by
    // those of the second view.
    data::frame cur = ref;
    cur.undist_keypts = scene.keypts_2;
    cur.bearings = scene.bearings_2;
    // Point i of the first view corresponds to point i of the second, so the match list is the
    // identity. No entry is negative, and the outliers of the scene stay in the list for RANSAC to
    // reject.
    std::vector<int> matches(scene.keypts_1.size());
    for (unsigned int i = 0; i < matches.size(); ++i) {
        matches[i] = static_cast<int>(i);
    }
    unsigned int num_success = 0;
    for (auto _ : state) {
        initialize::perspective initializer(ref, 100, 50, 1.0f, 4.0f);
        num_success += initializer.initialize(cur, matches) ? 1 : 0;
    }
    // The share of iterations whose attempt succeeded: 9 successes in 10 iterations give 0.9.
    state.counters["success_rate"] =
        static_cast<double>(num_success) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_perspective_initialization_1000_matches)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
