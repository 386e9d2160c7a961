// Local mapping costs. One local bundle adjustment (5 + 10 iterations) of a typical window: 10
// local keyframes (the current one and its 9 strongest covisibilities), the about 20 keyframes
// that also observe their landmarks held fixed, and about 3,000 landmarks; keyframes 1 m apart
// along a line, 5 % gross outliers. And one whole keyframe through the mapping thread on a map
// from the synthetic scene's truth: 8 keyframes with landmarks for half the points, the new one
// with about 1,000 keypoints; the time runs from queueing the keyframe until the mapping thread
// hands it to loop detection, so it includes up to one 5 ms cycle sleep. The maps are rebuilt
// outside the timed region before every run. And the representative descriptor of one landmark
// seen by 5 or 15 keyframes, which mapping recomputes for each of the new keyframe's landmarks.
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include "kestrel/data/graph_node.h"
#include "kestrel/data/landmark.h"
#include "kestrel/data/map_database.h"
#include "kestrel/global_optimization_module.h"
#include "kestrel/mapping_module.h"
#include "kestrel/optimize/g2o/core/solver_threads.h"
#include "kestrel/optimize/local_bundle_adjuster.h"
#include "kestrel/util/worker_pool.h"
#include "tests/support/bundle_adjustment_map.h"
#include "tests/support/local_map_scene.h"
#include "tests/support/map_objects.h"

namespace {

using namespace kestrel;

const testing::optimization_scene& ba_scene() {
    static const testing::optimization_scene s =
        testing::make_optimization_scene(30, 7400, 1.0, 0.05, 12, 1.0, 18.0);
    return s;
}

// The map with the window around keyframe 15 cut to its 9 strongest covisibilities.
std::unique_ptr<testing::bundle_adjustment_map> make_window_map() {
    auto map = std::make_unique<testing::bundle_adjustment_map>(ba_scene(), 0.002, 0.01, 0.05, 3);
    for (auto* keyfrm : map->keyfrms) {
        keyfrm->graph_node->update_connections();
    }
    auto* cur_keyfrm = map->keyfrms[15];
    cur_keyfrm->graph_node->update_connections();
    // Erasing a connection reorders the node from all its weights, the weak ones included.
    auto covisibilities = cur_keyfrm->graph_node->get_covisibilities();
    while (9 < covisibilities.size()) {
        cur_keyfrm->graph_node->erase_connection(covisibilities.back());
        covisibilities = cur_keyfrm->graph_node->get_covisibilities();
    }
    return map;
}

// Times the local adjustment around keyframe 15 of a fresh window map, on `pool` when given,
// and prints the capped chi2 of the map after the last run, one measure for any solver.
void time_local_adjustments(benchmark::State& state, util::worker_pool* pool) {
    double last_map_chi2 = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        auto map = make_window_map();
        state.ResumeTiming();
        optimize::local_bundle_adjuster(5, 10).optimize(map->keyfrms[15], nullptr, pool);
        state.PauseTiming();
        last_map_chi2 = map->capped_chi2();
        map.reset();
        state.ResumeTiming();
    }
    std::fprintf(stderr, "map chi2 %.3f\n", last_map_chi2);
}

void BM_local_bundle_adjustment(benchmark::State& state) {
    spdlog::set_level(spdlog::level::warn);
    {
        // The window's size, for the record.
        const auto map = make_window_map();
        auto* cur_keyfrm = map->keyfrms[15];
        std::set<data::keyframe*> local{cur_keyfrm};
        for (auto* keyfrm : cur_keyfrm->graph_node->get_covisibilities()) {
            local.insert(keyfrm);
        }
        std::set<data::landmark*> lms;
        for (auto* keyfrm : local) {
            for (auto* lm : keyfrm->get_landmarks()) {
                if (lm) {
                    lms.insert(lm);
                }
            }
        }
        std::set<data::keyframe*> fixed;
        double num_obs = 0;
        for (auto* lm : lms) {
            for (const auto& keyfrm_and_idx : lm->get_observations()) {
                ++num_obs;
                if (!local.count(keyfrm_and_idx.first)) {
                    fixed.insert(keyfrm_and_idx.first);
                }
            }
        }
        state.counters["local_keyframes"] = static_cast<double>(local.size());
        state.counters["fixed_keyframes"] = static_cast<double>(fixed.size());
        state.counters["landmarks"] = static_cast<double>(lms.size());
        state.counters["observations"] = num_obs;
    }
    time_local_adjustments(state, nullptr);
}
BENCHMARK(BM_local_bundle_adjustment)->Unit(benchmark::kMillisecond);

// The same adjustment on a pool that outlives it, as the mapping thread keeps one.
void BM_local_bundle_adjustment_on_kept_pool(benchmark::State& state) {
    spdlog::set_level(spdlog::level::warn);
    util::worker_pool pool(optimize::g2o::max_solver_threads());
    time_local_adjustments(state, &pool);
}
BENCHMARK(BM_local_bundle_adjustment_on_kept_pool)->Unit(benchmark::kMillisecond);

// A map of 8 keyframes with landmarks for every other point and a new keyframe linked to the
// landmarks it tracked, as the keyframe inserter hands it over.
struct keyframe_processing_map {
    keyframe_processing_map() {
        map.sample_points(map.sideways_pose(40), 1300, 5);
        for (unsigned int i = 0; i < 8; ++i) {
            map.add_keyframe(map.sideways_pose(10 * i));
        }
        for (std::size_t point = 0; point < map.points.size(); point += 2) {
            map.add_landmark(point, map.keyfrms);
        }
        map.connect_keyframes();
        const auto tracked = map.map_db.get_all_landmarks();
        new_keyfrm = map.add_keyframe(map.sideways_pose(85));
        map.map_db.erase_keyframe(new_keyfrm);
        for (auto* lm : tracked) {
            for (std::size_t point = 0; point < map.points.size(); ++point) {
                if (map.points[point] == lm->get_pos_in_world()) {
                    const int idx = map.keypoint_of(new_keyfrm, point);
                    if (0 <= idx) {
                        new_keyfrm->add_landmark(lm, static_cast<unsigned int>(idx));
                    }
                    break;
                }
            }
        }
    }

    testing::local_map_scene map;
    data::keyframe* new_keyfrm = nullptr;
};

void BM_keyframe_processing(benchmark::State& state) {
    spdlog::set_level(spdlog::level::warn);
    for (auto _ : state) {
        state.PauseTiming();
        auto scene = std::make_unique<keyframe_processing_map>();
        state.counters["keypoints"] = scene->new_keyfrm->num_keypoints;
        mapping_module mapper(&scene->map.map_db, true);
        global_optimization_module global_optimizer(&scene->map.map_db, nullptr, nullptr, false);
        mapper.set_global_optimization_module(&global_optimizer);
        std::thread thread([&mapper] { mapper.run(); });
        while (mapper.is_terminated()) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        const unsigned int num_lms_before = scene->map.map_db.get_num_landmarks();
        state.ResumeTiming();

        mapper.queue_keyframe(scene->new_keyfrm);
        while (global_optimizer.get_num_queued_keyframes() == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }

        state.PauseTiming();
        state.counters["new_landmarks"] =
            scene->map.map_db.get_num_landmarks() - static_cast<double>(num_lms_before);
        mapper.request_terminate();
        thread.join();
        scene.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_keyframe_processing)->Unit(benchmark::kMillisecond);

// One landmark observed at keypoint k of keyframe k; the keypoints' descriptors differ.
void BM_landmark_descriptor(benchmark::State& state) {
    const auto num_observers = static_cast<unsigned int>(state.range(0));
    const auto camera = testing::make_map_camera();
    data::map_database map_db;
    std::vector<std::unique_ptr<data::keyframe>> keyfrms;
    for (unsigned int k = 0; k < num_observers; ++k) {
        keyfrms.push_back(
            testing::make_keyframe(k, camera.get(), num_observers, nullptr, nullptr, &map_db));
    }
    data::landmark lm(Eigen::Vector3d(0.0, 0.0, 5.0), keyfrms.front().get(), &map_db);
    for (unsigned int k = 0; k < num_observers; ++k) {
        lm.add_observation(keyfrms[k].get(), k);
    }
    for (auto _ : state) {
        lm.compute_descriptor();
    }
}
BENCHMARK(BM_landmark_descriptor)->Arg(5)->Arg(15)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
