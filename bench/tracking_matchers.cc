// Tracking-time matching and pose refinement on rendered views of the synthetic room, a frame of
// 2000 keypoints against about 1500 landmarks:
// - projection matching of the last frame's landmarks into the current frame, and of local
//   landmarks at their stored projections, against the exhaustive descriptor search of the same
//   pair (the reference: what matching without a pose prediction costs);
// - one pose optimisation, 4 trials of 10 iterations over about 1500 observations of which a
//   tenth are outliers.
#include <memory>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>
#include <Eigen/Geometry>

#include "kestrel/data/frame.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/match/projection.h"
#include "kestrel/match/robust.h"
#include "kestrel/optimize/pose_optimizer.h"
#include "tests/support/tracking_scene.h"

namespace {

using namespace kestrel;

// Upper limit on the links that scene() keeps; a scene with fewer linked keypoints keeps what it
// has.
constexpr unsigned int num_landmarks = 1500;

// The last frame keeps links to its first 1500 landmarks.
testing::tracking_scene& scene() {
    // Built on the first call and shared by the benchmarks below, which call this before their
    // timed loops, so building the scene is not measured. The released pointer is never deleted,
    // so references into the scene stay valid until the process ends. The scene is mutable: a
    // benchmark that changes it must reset what the others read.
    static testing::tracking_scene* s = [] {
        auto made = testing::make_tracking_scene(tools::path_kind::forward, 100, 104, 1720);
        made->reference.map();
        auto& links = made->reference.view.frame.landmarks;
        unsigned int kept = 0;
        for (auto& link : links) {
            // The count rises for non-null links only, because && stops at a null one. The 1500th
            // link makes it 1500 and stays; the 1501st makes it 1501 and is cleared, as are the
            // links after it.
            if (link && ++kept > num_landmarks) {
                link = nullptr;
            }
        }
        made->current.clear_frame_links();
        return made.release();
    }();
    return *s;
}

void BM_projection_last_frame(benchmark::State& state) {
    auto& s = scene();
    data::frame& curr = s.current.view.frame;
    const match::projection matcher(0.9f, true);
    unsigned int num_matches = 0;
    for (auto _ : state) {
        // Removes links left by the previous iteration, or by another benchmark on the same frame,
        // so that each pass starts from the same state. The vector keeps its length of one entry
        // per keypoint.
        curr.landmarks.assign(curr.landmarks.size(), nullptr);
        num_matches = matcher.match_with_last_frame(curr, s.reference.view.frame, 20.0f);
        benchmark::DoNotOptimize(num_matches);
    }
    state.counters["keypoints"] = static_cast<double>(curr.undist_keypts.size());
    state.counters["matches"] = num_matches;
}
BENCHMARK(BM_projection_last_frame)->Unit(benchmark::kMillisecond);

void BM_projection_local_landmarks(benchmark::State& state) {
    auto& s = scene();
    data::frame& curr = s.current.view.frame;
    std::vector<data::landmark*> local_lms;
    // Stores each landmark's projection into the current frame on the landmark itself, where the
    // matcher looks for it. This is done once before the loop, so the timing covers matching
    // without the projection step.
    for (auto* lm : s.reference.view.frame.landmarks) {
        if (!lm) {
            continue;
        }
        Eigen::Vector2d reproj;
        float x_right = 0.0f;
        unsigned int level = 0;
        lm->is_observable_in_tracking = curr.can_observe(lm, 0.5f, reproj, x_right, level);
        lm->reproj_in_tracking = reproj;
        lm->x_right_in_tracking = x_right;
        lm->scale_level_in_tracking = level;
        // Landmarks that cannot be observed are listed too, with their flag false, so the
        // "landmarks" counter is the length of the list and not the number of visible ones.
        local_lms.push_back(lm);
    }
    const match::projection matcher(0.8f, true);
    unsigned int num_matches = 0;
    for (auto _ : state) {
        curr.landmarks.assign(curr.landmarks.size(), nullptr);
        num_matches = matcher.match_with_local_landmarks(curr, local_lms, 5.0f);
        benchmark::DoNotOptimize(num_matches);
    }
    state.counters["landmarks"] = static_cast<double>(local_lms.size());
    state.counters["matches"] = num_matches;
}
BENCHMARK(BM_projection_local_landmarks)->Unit(benchmark::kMillisecond);

// The reference: every keyframe landmark against every frame keypoint.
void BM_exhaustive_reference(benchmark::State& state) {
    auto& s = scene();
    const match::robust matcher(0.8f, false);
    std::vector<std::pair<int, int>> pairs;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            matcher.match_exhaustively(s.current.view.frame, s.reference.keyframe.get(), pairs));
    }
    state.counters["matches"] = static_cast<double>(pairs.size());
}
BENCHMARK(BM_exhaustive_reference)->Unit(benchmark::kMillisecond);

void BM_pose_optimizer(benchmark::State& state) {
    // The log level is global to the process; at warn, info and debug messages are dropped and add
    // no output to the timed loop.
    spdlog::set_level(spdlog::level::warn);
    auto& s = scene();
    // Works on a copy, because the links and the pose are changed below while the other benchmarks
    // read the shared frame. The landmarks behind the links are still the shared ones.
    data::frame frm = s.reference.view.frame;
    const Eigen::Matrix4d true_pose = frm.pose_cw;
    std::vector<unsigned int> linked;
    for (unsigned int idx = 0; idx < frm.landmarks.size(); ++idx) {
        if (frm.landmarks[idx]) {
            linked.push_back(idx);
        }
    }
    for (unsigned int k = 0; k < linked.size(); k += 10) {
        frm.landmarks[linked[k]] = frm.landmarks[linked[(k + linked.size() / 2) % linked.size()]];
    }
    // The start pose is the true one turned by 0.02 rad (about 1.1 degrees) and shifted by about
    // 0.05 units. Multiplying on the left of a world-to-camera pose applies the offset in camera
    // coordinates.
    Eigen::Matrix4d moved = Eigen::Matrix4d::Identity();
    moved.block<3, 3>(0, 0) =
        Eigen::AngleAxisd(0.02, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
    moved.block<3, 1>(0, 3) = Eigen::Vector3d(0.03, -0.02, 0.035);
    const Eigen::Matrix4d start = moved * true_pose;

    const optimize::pose_optimizer optimizer(4, 10);
    unsigned int num_inliers = 0;
    for (auto _ : state) {
        // Goes back to the displaced pose every time; otherwise a pose refined by one iteration
        // would be the start of the next, which would then have less to do.
        frm.set_cam_pose(start);
        num_inliers = optimizer.optimize(frm);
        benchmark::DoNotOptimize(num_inliers);
    }
    state.counters["observations"] = static_cast<double>(linked.size());
    state.counters["inliers"] = num_inliers;
}
BENCHMARK(BM_pose_optimizer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
