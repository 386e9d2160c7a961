#include "kestrel/optimize/local_bundle_adjuster.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "kestrel/camera/base.h"
#include "kestrel/data/graph_node.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/data/map_database.h"
#include "kestrel/optimize/g2o/core/solver_threads.h"
#include "kestrel/optimize/g2o/core/sparse_optimizer.h"
#include "kestrel/optimize/g2o/landmark_vertex_container.h"
#include "kestrel/optimize/g2o/se3/reproj_edge_wrapper.h"
#include "kestrel/optimize/g2o/se3/shot_vertex_container.h"
#include "kestrel/util/worker_pool.h"

namespace kestrel {
namespace optimize {

namespace {

using reproj_edge_wrapper = g2o::se3::reproj_edge_wrapper<data::keyframe>;

// The 95 % chi-square quantiles of 2 and 3 degrees of freedom, as floats widened to double.
constexpr double chi_sq_2D = 5.991459846496582;
constexpr double chi_sq_3D = 7.814730167388916;

// The keyframes and landmarks of one adjustment, with the observations read once.
struct local_problem {
    // Keyframes and landmarks in the order they were found, and each landmark's observers.
    std::vector<data::keyframe*> local_keyfrms;
    std::vector<data::landmark*> local_lms;
    std::vector<data::keyframe*> fixed_keyfrms;
    // The observations of landmark i are observations[observation_begin[i] ..
    // observation_begin[i + 1]), in keyframe order; one flat list instead of a map per landmark.
    std::vector<std::pair<data::keyframe*, unsigned int>> observations;
    std::vector<std::size_t> observation_begin;
};

bool is_usable(const data::keyframe* keyfrm) { return keyfrm && !keyfrm->will_be_erased(); }

local_problem collect_local_problem(data::keyframe* cur_keyfrm) {
    local_problem problem;
    std::unordered_map<unsigned int, data::keyframe*> local_keyfrm_ids;
    std::unordered_map<unsigned int, data::landmark*> local_lm_ids;
    std::unordered_map<unsigned int, data::keyframe*> fixed_keyfrm_ids;

    // 1. The keyframe and all its covisibilities
    problem.local_keyfrms.push_back(cur_keyfrm);
    local_keyfrm_ids.emplace(cur_keyfrm->id, cur_keyfrm);
    for (data::keyframe* keyfrm : cur_keyfrm->graph_node->get_covisibilities()) {
        if (is_usable(keyfrm) && local_keyfrm_ids.emplace(keyfrm->id, keyfrm).second) {
            problem.local_keyfrms.push_back(keyfrm);
        }
    }

    // 2. Every landmark they see, once
    for (data::keyframe* keyfrm : problem.local_keyfrms) {
        for (data::landmark* lm : keyfrm->get_landmarks()) {
            if (lm && !lm->will_be_erased() && local_lm_ids.emplace(lm->id, lm).second) {
                problem.local_lms.push_back(lm);
            }
        }
    }

    // 3. The other keyframes observing them are held fixed
    problem.observation_begin.reserve(problem.local_lms.size() + 1);
    problem.observation_begin.push_back(0);
    for (data::landmark* lm : problem.local_lms) {
        // Only copied under the landmark's lock; the keyframes are asked after it is released.
        lm->for_each_observation([&problem](data::keyframe* keyfrm, const unsigned int idx) {
            problem.observations.emplace_back(keyfrm, idx);
        });
        problem.observation_begin.push_back(problem.observations.size());
    }
    for (const auto& keyfrm_and_idx : problem.observations) {
        data::keyframe* keyfrm = keyfrm_and_idx.first;
        if (!is_usable(keyfrm) || local_keyfrm_ids.count(keyfrm->id)) {
            continue;
        }
        if (fixed_keyfrm_ids.emplace(keyfrm->id, keyfrm).second) {
            problem.fixed_keyfrms.push_back(keyfrm);
        }
    }
    return problem;
}

// An observation is an outlier beyond the chi-square bound or, for pinhole models, behind the
// camera.
bool is_outlier(const reproj_edge_wrapper& wrapper) {
    const double chi_sq_thr = wrapper.is_monocular_ ? chi_sq_2D : chi_sq_3D;
    if (chi_sq_thr < wrapper.edge_->chi2()) {
        return true;
    }
    const auto model = wrapper.camera_->model_type;
    const bool is_pinhole =
        model == camera::model_type::Perspective || model == camera::model_type::Fisheye;
    return is_pinhole && !wrapper.point_is_in_front();
}

// A test whether a wrapper's landmark is marked erased. The wrappers come grouped by landmark,
// so the flag (read under the landmark's lock) is read once per group.
auto make_erased_landmark_test() {
    return [last_lm = static_cast<const data::landmark*>(nullptr),
            last_erased = false](const reproj_edge_wrapper& wrapper) mutable {
        if (wrapper.lm_ != last_lm) {
            last_lm = wrapper.lm_;
            last_erased = last_lm->will_be_erased();
        }
        return last_erased;
    };
}

bool stop_is_requested(const std::atomic<bool>* force_stop_flag) {
    return force_stop_flag && force_stop_flag->load();
}

// The passes over the edges and landmarks that are independent per item run in this many chunks,
// on as many threads as the solver takes for the problem.
constexpr std::size_t num_chunks = 8;

// Calls task(i) for every i < count, in chunks of consecutive indices on the pool; `make_task`
// gives each chunk its own task.
template <typename MakeTask>
void for_each_chunked(util::worker_pool& pool, const std::size_t count, const MakeTask& make_task) {
    pool.run(num_chunks, [count, &make_task](const std::size_t chunk) {
        auto task = make_task();
        for (std::size_t i = chunk * count / num_chunks; i < (chunk + 1) * count / num_chunks;
             ++i) {
            task(i);
        }
    });
}

}  // namespace

local_bundle_adjuster::local_bundle_adjuster(const unsigned int num_first_iter,
                                             const unsigned int num_second_iter)
    : num_first_iter_(num_first_iter), num_second_iter_(num_second_iter) {}

local_bundle_adjuster::~local_bundle_adjuster() = default;

void local_bundle_adjuster::optimize(data::keyframe* cur_keyfrm,
                                     const std::atomic<bool>* const force_stop_flag,
                                     util::worker_pool* const given_pool) const {
    const local_problem problem = collect_local_problem(cur_keyfrm);
    // The caller's pool for a large problem, else one of the call's own, which a small problem
    // makes without threads; the optimiser shares it.
    const unsigned int num_threads = g2o::solver_threads(problem.observations.size());
    std::optional<util::worker_pool> own_pool;
    if (given_pool == nullptr || num_threads == 1) {
        own_pool.emplace(num_threads);
    }
    util::worker_pool& pool = own_pool ? *own_pool : *given_pool;

    // 4. The optimiser; landmarks are eliminated first
    g2o::sparse_optimizer optimizer;
    optimizer.set_worker_pool(&pool);
    if (force_stop_flag) {
        optimizer.set_force_stop_flag(force_stop_flag);
    }

    // 5. Pose vertices; the origin keyframe never moves
    g2o::se3::shot_vertex_container keyfrm_vtx_container(
        0, problem.local_keyfrms.size() + problem.fixed_keyfrms.size());
    for (data::keyframe* keyfrm : problem.local_keyfrms) {
        optimizer.add_vertex(
            keyfrm_vtx_container.make_vertex(keyfrm->id, keyfrm->get_cam_pose(), keyfrm->id == 0));
    }
    for (data::keyframe* keyfrm : problem.fixed_keyfrms) {
        optimizer.add_vertex(
            keyfrm_vtx_container.make_vertex(keyfrm->id, keyfrm->get_cam_pose(), true));
    }

    // 6. Huber deltas (the chi-square quantiles in single precision)
    const float sqrt_chi_sq_2D = std::sqrt(5.99146f);
    const float sqrt_chi_sq_3D = std::sqrt(7.81473f);

    // 7. Landmark vertices, and one reprojection edge per observation. The edges are made on
    // the pool, landmark by landmark, then added to the graph in observation order.
    g2o::landmark_vertex_container lm_vtx_container(keyfrm_vtx_container.get_max_vertex_id() + 1,
                                                    problem.local_lms.size());
    std::vector<g2o::landmark_vertex*> lm_vtxs;
    lm_vtxs.reserve(problem.local_lms.size());
    for (data::landmark* lm : problem.local_lms) {
        lm_vtxs.push_back(optimizer.add_vertex(
            lm_vtx_container.make_vertex(lm->id, lm->get_pos_in_world(), false)));
    }

    std::vector<std::optional<reproj_edge_wrapper>> made_edges(problem.observations.size());
    for_each_chunked(pool, problem.local_lms.size(), [&] {
        return [&](const std::size_t i) {
            for (std::size_t j = problem.observation_begin[i]; j < problem.observation_begin[i + 1];
                 ++j) {
                data::keyframe* keyfrm = problem.observations[j].first;
                const unsigned int idx = problem.observations[j].second;
                if (!is_usable(keyfrm)) {
                    continue;
                }
                auto* keyfrm_vtx = keyfrm_vtx_container.get_vertex(keyfrm->id);
                const auto& undist_keypt = keyfrm->undist_keypoints.at(idx);
                const float x_right = keyfrm->stereo_x_right.at(idx);
                const float inv_sigma_sq = keyfrm->inv_level_sigma_sq.at(undist_keypt.octave);
                const float sqrt_chi_sq =
                    keyfrm->camera->setup_type == camera::setup_type::Monocular ? sqrt_chi_sq_2D
                                                                                : sqrt_chi_sq_3D;
                made_edges[j].emplace(keyfrm, keyfrm_vtx, problem.local_lms[i], lm_vtxs[i], idx,
                                      undist_keypt.pt.x, undist_keypt.pt.y, x_right, inv_sigma_sq,
                                      sqrt_chi_sq, true);
            }
        };
    });
    std::vector<reproj_edge_wrapper> reproj_edge_wraps;
    reproj_edge_wraps.reserve(problem.observations.size());
    for (auto& made_edge : made_edges) {
        if (made_edge) {
            reproj_edge_wraps.push_back(std::move(*made_edge));
            optimizer.add_edge(reproj_edge_wraps.back().take_edge());
        }
    }

    // 8. A stop requested already leaves the map as it is
    if (stop_is_requested(force_stop_flag)) {
        return;
    }

    // 9. First pass, with the robust kernels
    optimizer.initialize_optimization();
    optimizer.optimize(num_first_iter_);

    // 10. Second pass, without the kernels and without the outliers of the first
    if (!stop_is_requested(force_stop_flag)) {
        for_each_chunked(pool, reproj_edge_wraps.size(), [&reproj_edge_wraps] {
            return [&reproj_edge_wraps,
                    is_erased = make_erased_landmark_test()](const std::size_t i) mutable {
                reproj_edge_wrapper& wrapper = reproj_edge_wraps[i];
                if (is_erased(wrapper)) {
                    return;
                }
                if (is_outlier(wrapper)) {
                    wrapper.edge_->set_level(1);
                }
                wrapper.edge_->set_robust_kernel(nullptr);
            };
        });
        optimizer.initialize_optimization(0);
        optimizer.optimize(num_second_iter_);
    }

    // 11. The outliers at the last evaluation of each edge
    std::vector<char> is_outlier_observation(reproj_edge_wraps.size(), 0);
    for_each_chunked(pool, reproj_edge_wraps.size(), [&] {
        return [&, is_erased = make_erased_landmark_test()](const std::size_t i) mutable {
            const reproj_edge_wrapper& wrapper = reproj_edge_wraps[i];
            is_outlier_observation[i] = !is_erased(wrapper) && is_outlier(wrapper);
        };
    });

    const auto num_outliers =
        std::count(is_outlier_observation.begin(), is_outlier_observation.end(), 1);
    const bool origin_is_local =
        std::any_of(problem.local_keyfrms.begin(), problem.local_keyfrms.end(),
                    [](const data::keyframe* keyfrm) { return keyfrm->id == 0; });
    spdlog::debug(
        "keyframe {}: local BA window {} keyframes{}, {} fixed, {} landmarks, {} observations, {} "
        "outliers",
        cur_keyfrm->id, problem.local_keyfrms.size(), origin_is_local ? " (origin fixed)" : "",
        problem.fixed_keyfrms.size(), problem.local_lms.size(), reproj_edge_wraps.size(),
        num_outliers);

    // 12. Write back under the map's update lock; fixed keyframes are not written
    std::lock_guard<std::mutex> lock(data::map_database::map_update_mutex);
    for (std::size_t i = 0; i < reproj_edge_wraps.size(); ++i) {
        if (is_outlier_observation[i]) {
            reproj_edge_wraps[i].shot_->erase_landmark(reproj_edge_wraps[i].lm_);
            reproj_edge_wraps[i].lm_->erase_observation(reproj_edge_wraps[i].shot_);
        }
    }
    for (data::keyframe* keyfrm : problem.local_keyfrms) {
        // The origin's vertex is fixed: writing its estimate back would only add round-off.
        const auto* keyfrm_vtx = keyfrm_vtx_container.get_vertex(keyfrm->id);
        if (!keyfrm_vtx->fixed()) {
            keyfrm->set_cam_pose(keyfrm_vtx->estimate());
        }
    }
    // Each landmark's normal and depth range depend on its own observers only.
    for_each_chunked(pool, problem.local_lms.size(), [&] {
        return [&](const std::size_t i) {
            problem.local_lms[i]->set_pos_in_world(lm_vtxs[i]->estimate());
            problem.local_lms[i]->update_normal_and_depth();
        };
    });
}

}  // namespace optimize
}  // namespace kestrel
