// Tracking of a rendered sideways walk through the synthetic room by the whole system (ORB
// extraction, pose estimate, local-map tracking, keyframe decision), timed per frame once the
// map exists, against the ORB extraction of the same frames alone, in one run: the ratio of the
// two mean times is the cost of tracking beyond feature extraction.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>
#include <yaml-cpp/yaml.h>
#include <opencv2/core.hpp>

#include "kestrel/config.h"
#include "kestrel/data/frame.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/feature/orb_extractor.h"
#include "kestrel/system.h"
#include "kestrel/util/image_converter.h"
#include "tests/support/command_runner.h"
#include "tests/support/synthetic_scene.h"
#include "tests/support/tiny_vocabulary.h"

namespace {

constexpr unsigned int num_frames = 120;

const std::vector<cv::Mat>& rendered_frames() {
    static const std::vector<cv::Mat> frames = [] {
        const auto& scene = kestrel::testing::synthetic_scene::shared();
        std::vector<cv::Mat> images;
        for (const auto& pose : scene.path(kestrel::tools::path_kind::sideways, 300)) {
            if (images.size() == num_frames) {
                break;
            }
            images.push_back(scene.render(pose));
        }
        return images;
    }();
    return frames;
}

void BM_tracking_per_frame(benchmark::State& state) {
    spdlog::set_level(spdlog::level::off);
    const auto& frames = rendered_frames();
    const kestrel::testing::temporary_directory directory;
    const std::string vocab_path = directory.path() + "/tiny.vocab";
    kestrel::testing::write_tiny_vocabulary_file(vocab_path);
    const YAML::Node yaml = YAML::Load(kestrel::testing::synthetic_scene::shared().config_yaml());

    std::size_t num_tracked = 0;
    for (auto _ : state) {
        kestrel::data::frame::next_id = 0;
        kestrel::data::keyframe::next_id = 0;
        kestrel::data::landmark::next_id = 0;
        kestrel::system slam(std::make_shared<kestrel::config>(yaml, ""), vocab_path);
        slam.startup();
        bool map_exists = false;
        double tracking_seconds = 0.0;
        num_tracked = 0;
        for (std::size_t index = 0; index < frames.size(); ++index) {
            const auto start = std::chrono::steady_clock::now();
            const Eigen::Matrix4d pose =
                slam.feed_monocular_frame(frames.at(index), static_cast<double>(index));
            const auto end = std::chrono::steady_clock::now();
            // The frames up to the one that makes the map are initialisation, not tracking.
            if (map_exists && !pose.isIdentity(0.0)) {
                tracking_seconds += std::chrono::duration<double>(end - start).count();
                ++num_tracked;
            }
            map_exists = map_exists || !pose.isIdentity(0.0);
        }
        slam.shutdown();
        state.SetIterationTime(num_tracked ? tracking_seconds / static_cast<double>(num_tracked)
                                           : 0.0);
    }
    state.counters["tracked_frames"] = static_cast<double>(num_tracked);
}
BENCHMARK(BM_tracking_per_frame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// The tracker's own extraction settings (those of the configuration) on the same frames.
void BM_orb_extraction_per_frame(benchmark::State& state) {
    const auto& frames = rendered_frames();
    const kestrel::config cfg(YAML::Load(kestrel::testing::synthetic_scene::shared().config_yaml()),
                              "");
    std::vector<cv::Mat> grays;
    for (const auto& frame : frames) {
        cv::Mat gray = frame.clone();
        kestrel::util::to_grayscale(gray, cfg.camera->color_order);
        grays.push_back(gray);
    }
    kestrel::feature::orb_extractor extractor{cfg.orb_params};
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (const auto& gray : grays) {
            extractor.extract(gray, cv::Mat(), keypoints, descriptors);
            benchmark::DoNotOptimize(descriptors.data);
        }
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count() /
                               static_cast<double>(grays.size()));
    }
}
BENCHMARK(BM_orb_extraction_per_frame)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
