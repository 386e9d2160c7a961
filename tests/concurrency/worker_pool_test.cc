// The worker pool runs every task of a batch once, over many batches, and hands a task's
// exception to the caller; a bundle adjustment large enough to use it gives the same result in
// every run, whatever thread took which slice of it, also a local adjustment of a map that
// another thread reads meanwhile.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/optimize/g2o/core/sparse_optimizer.h"
#include "kestrel/optimize/global_bundle_adjuster.h"
#include "kestrel/optimize/local_bundle_adjuster.h"
#include "kestrel/util/worker_pool.h"
#include "tests/support/bundle_adjustment_map.h"
#include "tests/support/optimization_scene.h"
#include "tests/support/reprojection_graph.h"

namespace kestrel {
namespace {

TEST(worker_pool, runs_every_task_of_every_batch_once) {
    util::worker_pool pool(4);
    ASSERT_LE(1u, pool.num_threads());
    for (std::size_t count : {0u, 1u, 2u, 3u, 7u, 64u, 1000u}) {
        for (int batch = 0; batch < 50; ++batch) {
            std::vector<std::atomic<int>> runs(count);
            pool.run(count, [&runs](const std::size_t i) { ++runs[i]; });
            for (std::size_t i = 0; i < count; ++i) {
                ASSERT_EQ(runs[i].load(), 1) << "task " << i << " of " << count;
            }
        }
    }
}

TEST(worker_pool, a_failing_task_is_rethrown_and_the_pool_runs_on) {
    for (const unsigned int num_threads : {1u, 4u}) {
        util::worker_pool pool(num_threads);
        std::atomic<int> runs{0};
        EXPECT_THROW(pool.run(100,
                              [&runs](const std::size_t i) {
                                  ++runs;
                                  if (i == 37) {
                                      throw std::runtime_error("task 37");
                                  }
                              }),
                     std::runtime_error);
        // The other tasks still ran.
        EXPECT_EQ(runs.load(), 100);
        runs = 0;
        pool.run(10, [&runs](std::size_t) { ++runs; });
        EXPECT_EQ(runs.load(), 10);
    }
}

TEST(worker_pool, one_thread_runs_every_task_on_the_caller) {
    util::worker_pool pool(1);
    EXPECT_EQ(pool.num_threads(), 1u);
    const auto caller = std::this_thread::get_id();
    std::atomic<int> elsewhere{0};
    pool.run(20, [&](std::size_t) { elsewhere += std::this_thread::get_id() != caller; });
    EXPECT_EQ(elsewhere.load(), 0);
}

// The estimates after a bundle adjustment of thousands of edges, which runs on several threads.
std::string adjust_and_read(const testing::optimization_scene& scene) {
    optimize::g2o::sparse_optimizer graph;
    const testing::reprojection_graph ba(scene, 1, true, graph);
    graph.initialize_optimization();
    graph.optimize(10);
    std::stringstream values;
    values.precision(17);
    for (const auto* vtx : graph.active_vertices()) {
        vtx->write(values);
    }
    return values.str();
}

TEST(threaded_bundle_adjustment, gives_the_same_result_in_every_run) {
    const auto scene = testing::make_optimization_scene(8, 600, 1.0, 0.05, 21);
    ASSERT_LT(3000u, scene.observations.size());
    const auto first = adjust_and_read(scene);
    ASSERT_FALSE(first.empty());
    for (int run = 0; run < 3; ++run) {
        EXPECT_EQ(adjust_and_read(scene), first);
    }
}

// Reads every landmark and keyframe of a map on its own thread, over and over, from construction
// until destruction.
class map_reader {
public:
    explicit map_reader(const testing::bundle_adjustment_map& map)
        : thread_([this, read = &map] { read_until_done(*read); }) {}
    ~map_reader() {
        done_.store(true);
        thread_.join();
    }
    map_reader(const map_reader&) = delete;
    map_reader& operator=(const map_reader&) = delete;

private:
    void read_until_done(const testing::bundle_adjustment_map& map) const {
        double sum = 0.0;
        while (!done_.load()) {
            for (const auto* lm : map.lms) {
                sum += lm->get_pos_in_world().x() + lm->get_obs_mean_normal().y();
            }
            for (const auto* keyfrm : map.keyfrms) {
                sum += keyfrm->get_cam_center().z();
            }
        }
        EXPECT_TRUE(std::isfinite(sum));
    }

    std::atomic<bool> done_{false};
    std::thread thread_;
};

// The keyframe centres and landmark positions after a local adjustment around keyframe 4 of a
// fresh map of the scene (a global one with `global`), on `pool` when given; with
// `read_meanwhile` another thread reads the map until it is done.
std::vector<double> adjust_locally_and_read(const testing::optimization_scene& scene,
                                            const bool read_meanwhile,
                                            util::worker_pool* pool = nullptr,
                                            const bool global = false) {
    testing::bundle_adjustment_map map(scene, 0.002, 0.01, 0.05, 5);
    std::optional<map_reader> reader;
    if (read_meanwhile) {
        reader.emplace(map);
    }
    if (global) {
        optimize::global_bundle_adjuster(&map.map_db, 10, true).optimize(0, nullptr, pool);
    } else {
        optimize::local_bundle_adjuster(5, 10).optimize(map.keyfrms[4], nullptr, pool);
    }
    reader.reset();
    std::vector<double> values;
    for (const auto* keyfrm : map.keyfrms) {
        const Eigen::Vector3d center = keyfrm->get_cam_center();
        values.insert(values.end(), center.data(), center.data() + 3);
    }
    for (const auto* lm : map.lms) {
        const Eigen::Vector3d pos_w = lm->get_pos_in_world();
        values.insert(values.end(), pos_w.data(), pos_w.data() + 3);
    }
    return values;
}

// The largest difference of two equally long lists, infinite when their lengths differ.
double max_difference(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) {
        return std::numeric_limits<double>::infinity();
    }
    double largest = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        largest = std::max(largest, std::abs(a[i] - b[i]));
    }
    return largest;
}

TEST(threaded_bundle_adjustment, a_local_adjustment_gives_the_same_map_while_it_is_read) {
    const auto scene = testing::make_optimization_scene(8, 600, 1.0, 0.05, 23);
    ASSERT_LT(3000u, scene.observations.size());
    // Observations are ordered by the keyframes' addresses, so two maps sum them in different
    // orders: their estimates agree up to round-off.
    const auto alone = adjust_locally_and_read(scene, false);
    const auto read = adjust_locally_and_read(scene, true);
    EXPECT_LT(max_difference(read, alone), 1e-9);
}

// The mapping and the loop adjustment threads keep one pool for all their adjustments.
TEST(threaded_bundle_adjustment, adjustments_on_a_kept_pool_give_the_maps_of_their_own_pools) {
    const auto scene = testing::make_optimization_scene(8, 600, 1.0, 0.05, 23);
    ASSERT_LT(3000u, scene.observations.size());
    util::worker_pool pool(4);
    for (const bool global : {false, true}) {
        SCOPED_TRACE(global ? "global" : "local");
        const auto alone = adjust_locally_and_read(scene, false, nullptr, global);
        for (int run = 0; run < 2; ++run) {
            EXPECT_LT(max_difference(adjust_locally_and_read(scene, false, &pool, global), alone),
                      1e-9);
        }
    }
}

}  // namespace
}  // namespace kestrel
