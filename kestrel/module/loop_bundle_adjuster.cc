#include "kestrel/module/loop_bundle_adjuster.h"

#include <chrono>
#include <list>
#include <unordered_set>

#include <spdlog/spdlog.h>
#include <Eigen/Core>

#include "kestrel/data/graph_node.h"
#include "kestrel/data/graveyard_holder.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/data/map_database.h"
#include "kestrel/optimize/global_bundle_adjuster.h"
#include "kestrel/util/scope_exit.h"

namespace kestrel {
namespace module {

loop_bundle_adjuster::loop_bundle_adjuster(data::map_database* map_db, const unsigned int num_iter)
    : map_db_(map_db), num_iter_(num_iter) {}

void loop_bundle_adjuster::set_mapping_module(mapping_control* mapper) { mapper_ = mapper; }

void loop_bundle_adjuster::count_loop_BA_execution() {
    std::lock_guard<std::mutex> lock(mtx_thread_);
    ++num_exec_loop_BA_;
}

void loop_bundle_adjuster::abort() {
    // Raised before the mutex, which a write-back holds while it waits for mapping to pause: it
    // sees the flag and gives up.
    abort_loop_BA_.store(true);
    const std::lock_guard<std::mutex> lock(mtx_thread_);
}

bool loop_bundle_adjuster::is_running() const {
    std::lock_guard<std::mutex> lock(mtx_thread_);
    return loop_BA_is_running_;
}

void loop_bundle_adjuster::optimize(const unsigned int loop_keyfrm_id) {
    spdlog::info("start loop bundle adjustment");
    // The thread reads the whole map outside the update mutex until it returns.
    const data::graveyard_holder graveyard_presence(map_db_ ? &map_db_->get_graveyard() : nullptr,
                                                    data::graveyard::holder::loop_BA, nullptr);

    unsigned int num_exec_loop_BA = 0;
    {
        std::lock_guard<std::mutex> lock(mtx_thread_);
        loop_BA_is_running_ = true;
        abort_loop_BA_.store(false);
        num_exec_loop_BA = num_exec_loop_BA_;
    }
    // Whichever way the body is left, the adjuster ends idle and holds no pause of mapping; the
    // global optimisation module waits for that before it starts the next adjustment or shuts
    // down.
    const auto end_running = [this] {
        resume_mapping();
        loop_BA_is_running_ = false;
    };

    // With Huber kernels, as every other adjustment: the map holds gross outliers (wrong
    // merges, badly triangulated landmarks), and ten plain least-squares iterations bend the whole
    // map towards them.
    const optimize::global_bundle_adjuster global_BA(map_db_, num_iter_, true);
    try {
        // One solve per loop adjustment thread: the block solver's own pool serves it.
        global_BA.optimize(loop_keyfrm_id, &abort_loop_BA_);
    } catch (...) {
        std::lock_guard<std::mutex> lock(mtx_thread_);
        end_running();
        throw;
    }

    std::lock_guard<std::mutex> lock(mtx_thread_);
    const util::scope_exit ends_running(end_running);
    if (num_exec_loop_BA != num_exec_loop_BA_ || abort_loop_BA_.load()) {
        spdlog::info("abort loop bundle adjustment");
        abort_loop_BA_.store(false);
        return;
    }

    spdlog::info("finish loop bundle adjustment");
    spdlog::info("updating the map with pose propagation");
    if (!pause_mapping()) {
        spdlog::info("abort loop bundle adjustment");
        abort_loop_BA_.store(false);
        return;
    }
    {
        std::lock_guard<std::mutex> lock_map(data::map_database::map_update_mutex);
        propagate_keyframe_poses(loop_keyfrm_id);
        update_landmark_positions(loop_keyfrm_id);
        resume_mapping();
        loop_BA_is_running_ = false;
        spdlog::info("updated the map");
    }
}

bool loop_bundle_adjuster::pause_mapping() const {
    if (!mapper_) {
        return true;
    }
    return mapper_->request_pause_and_wait(module::pause_requester::loop_BA,
                                           std::chrono::milliseconds(1),
                                           [this] { return abort_loop_BA_.load(); });
}

void loop_bundle_adjuster::resume_mapping() const {
    if (mapper_) {
        mapper_->resume(module::pause_requester::loop_BA);
    }
}

void loop_bundle_adjuster::propagate_keyframe_poses(const unsigned int loop_keyfrm_id) const {
    data::keyframe* const origin = map_db_->origin_keyframe.load();
    if (!origin) {
        return;
    }
    std::list<data::keyframe*> keyfrms_to_check = {origin};
    std::unordered_set<const data::keyframe*> reached = {origin};
    while (!keyfrms_to_check.empty()) {
        data::keyframe* const parent = keyfrms_to_check.front();
        const Eigen::Matrix4d cam_pose_wp = parent->get_cam_pose_inv();

        for (data::keyframe* const child : parent->graph_node->get_spanning_children()) {
            if (!reached.insert(child).second) {
                continue;
            }
            if (child->loop_BA_keyframe_id != loop_keyfrm_id) {
                // A keyframe created during the adjustment keeps its pose relative to its parent.
                const Eigen::Matrix4d cam_pose_cp = child->get_cam_pose() * cam_pose_wp;
                child->cam_pose_cw_after_loop_BA = cam_pose_cp * parent->cam_pose_cw_after_loop_BA;
                child->loop_BA_keyframe_id = loop_keyfrm_id;
            }
            keyfrms_to_check.push_back(child);
        }

        parent->cam_pose_cw_before_BA = parent->get_cam_pose();
        parent->set_cam_pose(parent->cam_pose_cw_after_loop_BA);
        keyfrms_to_check.pop_front();
    }
}

void loop_bundle_adjuster::update_landmark_positions(const unsigned int loop_keyfrm_id) const {
    for (data::landmark* const lm : map_db_->get_all_landmarks()) {
        if (lm->will_be_erased()) {
            continue;
        }
        if (lm->loop_BA_keyframe_id == loop_keyfrm_id) {
            lm->set_pos_in_world(lm->pos_w_after_loop_BA);
            continue;
        }
        // A landmark created during the adjustment keeps its place in its reference keyframe.
        // A reference keyframe that this update did not reach (erased meanwhile) has no
        // before-adjustment pose to carry the landmark with, so the landmark stays.
        const data::keyframe* const ref_keyfrm = lm->get_ref_keyframe();
        if (!ref_keyfrm || ref_keyfrm->loop_BA_keyframe_id != loop_keyfrm_id) {
            continue;
        }
        const Eigen::Matrix3d rot_cw_before = ref_keyfrm->cam_pose_cw_before_BA.block<3, 3>(0, 0);
        const Eigen::Vector3d trans_cw_before = ref_keyfrm->cam_pose_cw_before_BA.block<3, 1>(0, 3);
        const Eigen::Vector3d pos_c = rot_cw_before * lm->get_pos_in_world() + trans_cw_before;
        const Eigen::Matrix4d cam_pose_wc = ref_keyfrm->get_cam_pose_inv();
        lm->set_pos_in_world(cam_pose_wc.block<3, 3>(0, 0) * pos_c + cam_pose_wc.block<3, 1>(0, 3));
    }
}

}  // namespace module
}  // namespace kestrel
