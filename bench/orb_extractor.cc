// Extraction of 2000 ORB keypoints over 8 levels at scale factor 1.2 from a 640 x 480 natural-
// looking image, by kestrel's extractor (and by its steps run serially) and by OpenCV's ORB with
// the same settings, in one run: the ratio of the real times is the figure of merit.

#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include <opencv2/imgproc.hpp>

#include "kestrel/feature/orb_extractor.h"
#include "tests/feature/open_orb_extractor.h"
#include "tests/support/natural_image.h"

namespace {

const cv::Mat& bench_image() {
    static const cv::Mat image = kestrel::testing::render_natural_image(640, 480, 2024);
    return image;
}

void BM_kestrel_orb_extractor(benchmark::State& state) {
    kestrel::feature::orb_params params;
    params.max_num_keypoints = 2000;
    params.num_levels = 8;
    params.scale_factor = 1.2f;
    kestrel::feature::orb_extractor extractor(params);
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    for (auto _ : state) {
        extractor.extract(bench_image(), cv::Mat(), keypoints, descriptors);
        benchmark::DoNotOptimize(descriptors.data);
    }
    state.counters["keypoints"] = static_cast<double>(keypoints.size());
}
BENCHMARK(BM_kestrel_orb_extractor)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same steps one after another on the calling thread: the cost of the work itself.
void BM_kestrel_orb_extractor_serial_steps(benchmark::State& state) {
    kestrel::feature::open_orb_extractor extractor{kestrel::feature::orb_params{}};
    std::vector<std::vector<cv::KeyPoint>> levels;
    std::size_t count = 0;
    for (auto _ : state) {
        extractor.build_image_pyramid(bench_image());
        extractor.detect_keypoints(levels, cv::Mat());
        count = 0;
        for (std::size_t level = 0; level < levels.size(); ++level) {
            cv::Mat blurred;
            cv::GaussianBlur(extractor.image_pyramid_.at(level), blurred, cv::Size(7, 7), 2.0, 2.0,
                             cv::BORDER_REFLECT_101);
            cv::Mat descriptors;
            extractor.compute_descriptors(blurred, levels.at(level), descriptors);
            benchmark::DoNotOptimize(descriptors.data);
            count += levels.at(level).size();
        }
    }
    state.counters["keypoints"] = static_cast<double>(count);
}
BENCHMARK(BM_kestrel_orb_extractor_serial_steps)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_opencv_orb(benchmark::State& state) {
    const cv::Ptr<cv::ORB> orb = cv::ORB::create(2000, 1.2f, 8);
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    for (auto _ : state) {
        orb->detectAndCompute(bench_image(), cv::noArray(), keypoints, descriptors);
        benchmark::DoNotOptimize(descriptors.data);
    }
    state.counters["keypoints"] = static_cast<double>(keypoints.size());
}
BENCHMARK(BM_opencv_orb)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
