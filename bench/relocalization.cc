// One PnP RANSAC (30 hypotheses with refinement) over 300 correspondences, a quarter of them
// outliers, against OpenCV's EPnP RANSAC with the same budget on the same data; and one
// relocalisation attempt of a frame rendered near a keyframe of a two-keyframe map, against the
// ORB extraction of the same image.
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "kestrel/module/relocalizer.h"
#include "kestrel/solve/pnp_solver.h"
#include "tests/support/pnp_scene.h"
#include "tests/support/relocalization_map.h"
#include "tests/support/synthetic_scene.h"

namespace {

using namespace kestrel;

const testing::pnp_scene& pnp_problem() {
    static const testing::pnp_scene scene = testing::make_pnp_scene(300, 75, false, 0.2);
    return scene;
}

const std::vector<float> scale_factors = {1.0f, 1.2f, 1.44f, 1.728f};

void BM_pnp_ransac_300(benchmark::State& state) {
    const auto& scene = pnp_problem();
    for (auto _ : state) {
        solve::pnp_solver solver(scene.bearings, scene.keypts, scene.points_w, scale_factors, 10);
        solver.run_ransac(30, true);
        benchmark::DoNotOptimize(solver.has_solution());
    }
}
BENCHMARK(BM_pnp_ransac_300)->Unit(benchmark::kMicrosecond);

// Reference: cv::solvePnPRansac with EPnP, 30 iterations, on normalised image points with the
// tangent of 2.2 degrees as the reprojection threshold.
void BM_reference_opencv_pnp_ransac_300(benchmark::State& state) {
    const auto& scene = pnp_problem();
    std::vector<cv::Point3d> object_points;
    std::vector<cv::Point2d> image_points;
    for (std::size_t i = 0; i < scene.bearings.size(); ++i) {
        const auto& b = scene.bearings[i];
        const auto& p = scene.points_w[i];
        object_points.emplace_back(p(0), p(1), p(2));
        image_points.emplace_back(b(0) / b(2), b(1) / b(2));
    }
    const cv::Mat camera_matrix = cv::Mat::eye(3, 3, CV_64F);
    for (auto _ : state) {
        cv::Mat rvec;
        cv::Mat tvec;
        std::vector<int> inliers;
        const bool ok =
            cv::solvePnPRansac(object_points, image_points, camera_matrix, cv::noArray(), rvec,
                               tvec, false, 30, 0.0384, 0.99, inliers, cv::SOLVEPNP_EPNP);
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_reference_opencv_pnp_ransac_300)->Unit(benchmark::kMicrosecond);

testing::relocalization_map& reloc_map() {
    static testing::relocalization_map* map = [] {
        auto* m = new testing::relocalization_map();
        m->add_keyframe(m->loop_pose(0));
        m->add_keyframe(m->loop_pose(m->loop_size() / 2));
        return m;
    }();
    return *map;
}

void BM_relocalization_attempt(benchmark::State& state) {
    auto& map = reloc_map();
    const Eigen::Matrix4d cam_to_world = testing::nudge_camera(map.loop_pose(map.loop_size() / 2));
    const data::frame lost = map.make_lost_frame(cam_to_world);
    const module::relocalizer relocalizer(map.bow_db());
    unsigned int num_succeeded = 0;
    for (auto _ : state) {
        state.PauseTiming();
        data::frame frm = lost;
        state.ResumeTiming();
        num_succeeded += relocalizer.relocalize(frm) ? 1 : 0;
    }
    state.counters["success_ratio"] =
        static_cast<double>(num_succeeded) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_relocalization_attempt)->Unit(benchmark::kMillisecond);

// Reference: the ORB extraction of the image the relocalised frame comes from.
void BM_reference_orb_extraction(benchmark::State& state) {
    auto& map = reloc_map();
    const Eigen::Matrix4d cam_to_world = testing::nudge_camera(map.loop_pose(map.loop_size() / 2));
    const cv::Mat gray = testing::synthetic_scene::shared().render_gray(cam_to_world);
    for (auto _ : state) {
        std::vector<cv::KeyPoint> keypts;
        cv::Mat descriptors;
        map.extractor().extract(gray, cv::Mat(), keypts, descriptors);
        benchmark::DoNotOptimize(keypts.data());
    }
}
BENCHMARK(BM_reference_orb_extraction)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
