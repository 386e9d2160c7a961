#include "kestrel/tracking_module.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <unordered_map>

#include <spdlog/spdlog.h>

#include "kestrel/camera/base.h"
#include "kestrel/config.h"
#include "kestrel/data/bow_database.h"
#include "kestrel/data/graph_node.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/data/map_database.h"
#include "kestrel/feature/orb_extractor.h"
#include "kestrel/global_optimization_module.h"
#include "kestrel/mapping_module.h"
#include "kestrel/match/projection.h"
#include "kestrel/system.h"
#include "kestrel/util/image_converter.h"

namespace kestrel {

tracking_module::tracking_module(const std::shared_ptr<config>& cfg, system* system,
                                 data::map_database* map_db, data::bow_vocabulary* bow_vocab,
                                 data::bow_database* bow_db)
    : cfg(cfg),
      camera(cfg->camera.get()),
      system_(system),
      map_db_(map_db),
      bow_vocab_(bow_vocab),
      bow_db_(bow_db),
      initializer_(camera->setup_type, map_db, bow_db, cfg->yaml_node),
      frame_tracker_(camera, 10),
      relocalizer_(bow_db, 0.75, 0.9, 20, 50),
      pose_optimizer_(4, 10),
      keyframe_inserter_(camera->setup_type, static_cast<float>(cfg->true_depth_threshold), map_db,
                         bow_db, 0, static_cast<unsigned int>(camera->fps)) {
    spdlog::debug("CONSTRUCT: tracking_module");

    extractor_left_ = std::make_unique<feature::orb_extractor>(cfg->orb_params);
    if (camera->setup_type == camera::setup_type::Monocular) {
        // Initialisation looks for twice the keypoints of tracking.
        ini_extractor_left_ = std::make_unique<feature::orb_extractor>(cfg->orb_params);
        ini_extractor_left_->set_max_num_keypoints(ini_extractor_left_->get_max_num_keypoints() *
                                                   2);
    }
    if (camera->setup_type == camera::setup_type::Stereo) {
        extractor_right_ = std::make_unique<feature::orb_extractor>(cfg->orb_params);
    }
}

tracking_module::~tracking_module() { spdlog::debug("DESTRUCT: tracking_module"); }

void tracking_module::set_mapping_module(mapping_module* mapper) {
    mapper_ = mapper;
    keyframe_inserter_.set_mapping_module(mapper);
}

void tracking_module::set_global_optimization_module(global_optimization_module* global_optimizer) {
    global_optimizer_ = global_optimizer;
}

void tracking_module::set_mapping_module_status(const bool mapping_is_enabled) {
    std::lock_guard<std::mutex> lock(mtx_mapping_);
    mapping_is_enabled_ = mapping_is_enabled;
}

bool tracking_module::get_mapping_module_status() const {
    std::lock_guard<std::mutex> lock(mtx_mapping_);
    return mapping_is_enabled_;
}

Eigen::Matrix4d tracking_module::track_monocular_image(const cv::Mat& img, const double timestamp,
                                                       const cv::Mat& mask) {
    const auto start = std::chrono::steady_clock::now();
    paused_seconds = 0.0;

    // Shares the caller's pixels until the conversion replaces them.
    img_gray = img;
    util::to_grayscale(img_gray, camera->color_order);

    const bool initializing = tracking_state == tracker_state::not_initialized ||
                              tracking_state == tracker_state::initializing;
    feature::orb_extractor* extractor =
        initializing ? ini_extractor_left_.get() : extractor_left_.get();
    if (!extractor) {
        throw std::runtime_error("monocular tracking needs a Monocular camera setup");
    }
    curr_frm = data::frame(img_gray, timestamp, extractor, bow_vocab_, camera,
                           static_cast<float>(cfg->true_depth_threshold), mask);

    track();

    const auto end = std::chrono::steady_clock::now();
    const auto paused = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(paused_seconds));
    elapsed_ms = static_cast<double>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - start - paused).count());

    if (!curr_frm.pose_is_valid) {
        return Eigen::Matrix4d::Identity();
    }
    return curr_frm.pose_cw;
}

void tracking_module::track() {
    if (tracking_state == tracker_state::not_initialized) {
        tracking_state = tracker_state::initializing;
    }
    last_tracking_state = tracking_state;

    // The pause is waited out before the map lock, so a paused tracker blocks nobody.
    wait_while_paused();

    std::unique_lock<std::mutex> lock(data::map_database::map_update_mutex);
    pass_quiescent_point(lock);

    if (tracking_state == tracker_state::initializing) {
        if (!initialize()) {
            return;
        }
        // The new map's keyframes go to mapping in the map's order.
        update_local_map();
        for (auto* keyfrm : map_db_->get_all_keyframes()) {
            mapper_->queue_keyframe(keyfrm);
        }
        tracking_state = tracker_state::tracking;
    } else if (!track_current_frame()) {
        return;
    }

    if (curr_frm.pose_is_valid && curr_frm.ref_keyfrm) {
        last_cam_pose_from_ref_keyfrm_ = curr_frm.pose_cw * curr_frm.ref_keyfrm->get_cam_pose_inv();
    }
    last_frm_ = curr_frm;
}

void tracking_module::pass_quiescent_point(const std::unique_lock<std::mutex>& map_update_lock) {
    data::graveyard& graveyard = map_db_->get_graveyard();
    const auto token = graveyard.take_token();
    forget_erased_map_objects();
    // The keyframes still queued to mapping hold landmark slots of the steps that queued them.
    const auto oldest_queued =
        mapper_ ? mapper_->get_oldest_queued_token() : data::graveyard::offline;
    graveyard.publish(data::graveyard::holder::tracking, std::min(token, oldest_queued));
    const auto num_freed = map_db_->free_unreachable_erased_objects(map_update_lock);
    if (num_freed) {
        spdlog::debug("freed {} erased keyframes and landmarks", num_freed);
    }
}

void tracking_module::forget_erased_map_objects() {
    // Landmarks merged by mapping or loop closing are followed to the one that replaced them;
    // the others that were erased are dropped.
    for (auto& lm : last_frm_.landmarks) {
        while (lm && lm->will_be_erased()) {
            lm = lm->get_replaced();
        }
    }
    // The last frame moves onto the nearest live ancestor of an erased reference keyframe,
    // keeping its pose: T_cw(last) T_wc(erased) T_cw(erased) T_wc(ancestor).
    data::keyframe* last_ref_keyfrm = last_frm_.ref_keyfrm;
    if (last_ref_keyfrm && last_ref_keyfrm->will_be_erased()) {
        data::keyframe* ancestor = live_ancestor(last_ref_keyfrm);
        if (ancestor) {
            last_cam_pose_from_ref_keyfrm_ = last_cam_pose_from_ref_keyfrm_ *
                                             last_ref_keyfrm->get_cam_pose() *
                                             ancestor->get_cam_pose_inv();
        }
        last_frm_.ref_keyfrm = ancestor;
    }
    ref_keyfrm_ = live_ancestor(ref_keyfrm_);
    const auto keyfrm_is_erased = [](const data::keyframe* keyfrm) {
        return keyfrm->will_be_erased();
    };
    local_keyfrms_.erase(
        std::remove_if(local_keyfrms_.begin(), local_keyfrms_.end(), keyfrm_is_erased),
        local_keyfrms_.end());
    const auto lm_is_erased = [](const data::landmark* lm) { return lm->will_be_erased(); };
    local_landmarks_.erase(
        std::remove_if(local_landmarks_.begin(), local_landmarks_.end(), lm_is_erased),
        local_landmarks_.end());
}

data::keyframe* tracking_module::live_ancestor(data::keyframe* keyfrm) {
    // An erased keyframe keeps the spanning parent it had when it was erased, which was live then.
    while (keyfrm && keyfrm->will_be_erased()) {
        keyfrm = keyfrm->graph_node->get_spanning_parent();
    }
    return keyfrm;
}

void tracking_module::wait_while_paused() {
    // The wait is no tracking time: it is kept apart for the step's timing and the driver's.
    const auto start = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(mtx_pause_);
        if (!pause_is_requested_ && !is_paused_) {
            return;
        }
        if (pause_is_requested_) {
            is_paused_ = true;
            spdlog::info("pause tracking module");
        }
    }
    while (is_paused()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    paused_seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool tracking_module::initialize() {
    initializer_.initialize(curr_frm);

    if (initializer_.get_state() == module::initializer_state::wrong) {
        // The wrong map stays in the database until the reset clears it.
        system_->request_reset();
        return false;
    }
    return initializer_.get_state() == module::initializer_state::succeeded;
}

bool tracking_module::track_current_frame() {
    // Landmarks merged by mapping or loop closing since the last step were followed at the
    // step's quiescent point.
    update_last_frame();
    curr_frm.ref_keyfrm = ref_keyfrm_;

    bool succeeded = estimate_pose();
    if (succeeded) {
        update_local_map();
        succeeded = track_local_map();
        if (succeeded) {
            update_motion_model();
        }
    }
    tracking_state = succeeded ? tracker_state::tracking : tracker_state::lost;

    map_db_->update_frame_statistics(curr_frm, !succeeded);

    // A map that is lost again within five seconds of its creation is not worth keeping.
    const unsigned int init_frm_id = initializer_.get_initial_frame_id();
    const double fps = camera->fps;
    if (tracking_state == tracker_state::lost &&
        fps * 5.0 > static_cast<double>(curr_frm.id) - static_cast<double>(init_frm_id)) {
        spdlog::info("tracking lost within {} sec after initialization", 5.0f);
        system_->request_reset();
        return false;
    }

    if (last_tracking_state != tracker_state::lost && tracking_state == tracker_state::lost) {
        spdlog::info("tracking lost: frame {}", curr_frm.id);
    }

    if (succeeded && get_mapping_module_status()) {
        insert_keyframe_if_needed();
    }

    // Outliers of the pose optimisation lose their landmark.
    for (unsigned int idx = 0; idx < curr_frm.n_keypts; ++idx) {
        if (curr_frm.landmarks.at(idx) && curr_frm.outlier_flags.at(idx)) {
            curr_frm.landmarks.at(idx) = nullptr;
        }
    }
    return true;
}

bool tracking_module::estimate_pose() {
    if (tracking_state == tracker_state::lost) {
        const bool relocalized = relocalizer_.relocalize(curr_frm);
        if (relocalized) {
            last_reloc_frm_id_ = curr_frm.id;
        }
        return relocalized;
    }

    // The motion model is trusted again two frames after a relocalisation.
    if (velocity_is_valid_ && last_reloc_frm_id_ + 2 < curr_frm.id &&
        frame_tracker_.motion_based_track(curr_frm, last_frm_, velocity_)) {
        return true;
    }
    // The other two strategies match against the reference keyframe, which a step without local
    // keyframes may not have found.
    if (!ref_keyfrm_) {
        return false;
    }
    if (frame_tracker_.bow_match_based_track(curr_frm, last_frm_, ref_keyfrm_)) {
        return true;
    }
    return frame_tracker_.robust_match_based_track(curr_frm, last_frm_, ref_keyfrm_);
}

bool tracking_module::track_local_map() {
    // The landmarks already matched are not searched again.
    for (auto* lm : curr_frm.landmarks) {
        if (!lm || lm->will_be_erased()) {
            continue;
        }
        lm->is_observable_in_tracking = false;
        lm->local_search_frame_id = curr_frm.id;
        lm->increase_num_visible();
    }

    // Predict where the other local landmarks appear, and at which pyramid level.
    bool found_observable = false;
    unsigned int num_visible = 0;
    for (auto* lm : local_landmarks_) {
        if (lm->local_search_frame_id == curr_frm.id || lm->will_be_erased()) {
            continue;
        }
        if (curr_frm.can_observe(lm, 0.5f, lm->reproj_in_tracking, lm->x_right_in_tracking,
                                 lm->scale_level_in_tracking)) {
            lm->is_observable_in_tracking = true;
            lm->increase_num_visible();
            found_observable = true;
            ++num_visible;
        } else {
            lm->is_observable_in_tracking = false;
        }
    }

    if (found_observable) {
        const match::projection projection_matcher(0.8, true);
        // A wide window right after a relocalisation, whose pose is the least certain.
        float margin = 5.0f;
        if (curr_frm.id < last_reloc_frm_id_ + 2) {
            margin = 20.0f;
        } else if (camera->setup_type == camera::setup_type::RGBD) {
            margin = 10.0f;
        }
        projection_matcher.match_with_local_landmarks(curr_frm, local_landmarks_, margin);
    }

    const auto num_matched = static_cast<unsigned int>(
        std::count_if(curr_frm.landmarks.begin(), curr_frm.landmarks.end(),
                      [](const data::landmark* lm) { return lm != nullptr; }));
    pose_optimizer_.optimize(curr_frm);

    unsigned int num_tracked_lms = 0;
    for (unsigned int idx = 0; idx < curr_frm.n_keypts; ++idx) {
        auto* lm = curr_frm.landmarks.at(idx);
        if (!lm) {
            continue;
        }
        if (curr_frm.outlier_flags.at(idx)) {
            curr_frm.landmarks.at(idx) = nullptr;
            continue;
        }
        ++num_tracked_lms;
        lm->increase_num_found();
    }
    num_tracked_lms_ = num_tracked_lms;
    spdlog::debug("frame {}: local map tracking: {} landmarks, {} visible, {} matched, {} inliers",
                  curr_frm.id, local_landmarks_.size(), num_visible, num_matched, num_tracked_lms);

    // More support is asked for within a second of a relocalisation.
    const unsigned int num_tracked_lms_thr =
        static_cast<double>(last_reloc_frm_id_) + camera->fps > static_cast<double>(curr_frm.id) &&
                num_tracked_lms < 40
            ? 40
            : 20;
    if (num_tracked_lms < num_tracked_lms_thr) {
        spdlog::debug("local map tracking failed: {} matches < {}", num_tracked_lms,
                      num_tracked_lms_thr);
        return false;
    }
    return true;
}

void tracking_module::insert_keyframe_if_needed() {
    // Shortly after relocalising in a large map the frames are not trusted as keyframes.
    const double fps = camera->fps;
    const auto num_keyfrms = map_db_->get_num_keyframes();
    if (fps < static_cast<double>(num_keyfrms) &&
        static_cast<double>(last_reloc_frm_id_) + fps > static_cast<double>(curr_frm.id)) {
        return;
    }
    if (!ref_keyfrm_ ||
        !keyframe_inserter_.new_keyframe_is_needed(curr_frm, num_tracked_lms_, *ref_keyfrm_)) {
        return;
    }
    if (auto* keyfrm = keyframe_inserter_.insert_new_keyframe(curr_frm)) {
        ref_keyfrm_ = keyfrm;
        curr_frm.ref_keyfrm = keyfrm;
    }
}

void tracking_module::update_motion_model() {
    if (!last_frm_.pose_is_valid) {
        velocity_is_valid_ = false;
        velocity_ = Eigen::Matrix4d::Identity();
        return;
    }
    Eigen::Matrix4d last_cam_pose_wc = Eigen::Matrix4d::Identity();
    last_cam_pose_wc.block<3, 3>(0, 0) = last_frm_.get_rotation_inv();
    last_cam_pose_wc.block<3, 1>(0, 3) = last_frm_.get_cam_center();
    velocity_ = curr_frm.pose_cw * last_cam_pose_wc;
    velocity_is_valid_ = true;
}

void tracking_module::update_local_map() {
    update_local_keyframes();

    local_landmarks_.clear();
    for (auto* keyfrm : local_keyfrms_) {
        for (auto* lm : keyfrm->get_landmarks()) {
            if (!lm || lm->will_be_erased() || lm->local_map_frame_id == curr_frm.id) {
                continue;
            }
            lm->local_map_frame_id = curr_frm.id;
            local_landmarks_.push_back(lm);
        }
    }
    map_db_->set_local_landmarks(local_landmarks_);
}

void tracking_module::update_local_keyframes() {
    // First order: the keyframes that observe the current frame's landmarks, with the number of
    // landmarks each shares.
    std::unordered_map<data::keyframe*, unsigned int> num_shared_landmarks;
    for (auto& lm : curr_frm.landmarks) {
        if (!lm) {
            continue;
        }
        if (lm->will_be_erased()) {
            lm = nullptr;
            continue;
        }
        for (const auto& observation : lm->get_observations()) {
            ++num_shared_landmarks[observation.first];
        }
    }
    if (num_shared_landmarks.empty()) {
        return;
    }

    // Newest first: the order in which they enter the local map, and so which of the keyframes
    // that share the most landmarks becomes the reference. After an initialisation both keyframes
    // share every landmark; the newer one is the current frame's own view, while tracking against
    // the older one could leave the next frame's pose far along the weakly determined baseline.
    std::vector<std::pair<data::keyframe*, unsigned int>> counted(num_shared_landmarks.begin(),
                                                                  num_shared_landmarks.end());
    std::sort(counted.begin(), counted.end(),
              [](const auto& a, const auto& b) { return a.first->id > b.first->id; });

    local_keyfrms_.clear();
    local_keyfrms_.reserve(4 * counted.size());

    unsigned int max_num_shared = 0;
    data::keyframe* nearest_keyfrm = nullptr;
    for (const auto& [keyfrm, num_shared] : counted) {
        if (keyfrm->will_be_erased()) {
            continue;
        }
        local_keyfrms_.push_back(keyfrm);
        keyfrm->local_map_frame_id = curr_frm.id;
        if (max_num_shared < num_shared) {
            max_num_shared = num_shared;
            nearest_keyfrm = keyfrm;
        }
    }

    // Second order: from each local keyframe, also those appended on the way, one covisible
    // keyframe, one spanning child and the spanning parent, until more than 60 are collected.
    const auto append = [this](data::keyframe* keyfrm) {
        if (!keyfrm || keyfrm->will_be_erased() || keyfrm->local_map_frame_id == curr_frm.id) {
            return false;
        }
        local_keyfrms_.push_back(keyfrm);
        keyfrm->local_map_frame_id = curr_frm.id;
        return true;
    };
    for (std::size_t i = 0; i < local_keyfrms_.size() && local_keyfrms_.size() <= 60; ++i) {
        data::keyframe* keyfrm = local_keyfrms_.at(i);
        for (auto* neighbor : keyfrm->graph_node->get_top_n_covisibilities(10)) {
            if (append(neighbor)) {
                break;
            }
        }
        for (auto* child : keyfrm->graph_node->get_spanning_children()) {
            if (append(child)) {
                break;
            }
        }
        append(keyfrm->graph_node->get_spanning_parent());
    }

    // The keyframe sharing the most landmarks becomes the reference.
    if (nearest_keyfrm) {
        ref_keyfrm_ = nearest_keyfrm;
        curr_frm.ref_keyfrm = ref_keyfrm_;
    }
}

void tracking_module::update_last_frame() {
    if (!last_frm_.ref_keyfrm) {
        return;
    }
    last_frm_.set_cam_pose(last_cam_pose_from_ref_keyfrm_ * last_frm_.ref_keyfrm->get_cam_pose());
}

void tracking_module::reset() {
    spdlog::info("resetting system");

    initializer_.reset();
    keyframe_inserter_.reset();

    // Both module threads have dropped their queues and current keyframes when these return, so
    // nothing but this thread still holds the map objects freed below.
    mapper_->request_reset();
    global_optimizer_->request_reset();

    {
        std::unique_lock<std::mutex> lock(data::map_database::map_update_mutex);
        bow_db_->clear();
        map_db_->clear(lock);
    }

    data::frame::next_id = 0;
    data::keyframe::next_id = 0;
    data::landmark::next_id = 0;

    // The tracker's own links into the freed map go too.
    ref_keyfrm_ = nullptr;
    local_keyfrms_.clear();
    local_landmarks_.clear();
    last_frm_ = data::frame();

    last_reloc_frm_id_ = 0;
    tracking_state = tracker_state::not_initialized;
}

void tracking_module::request_pause() {
    std::lock_guard<std::mutex> lock(mtx_pause_);
    pause_is_requested_ = true;
}

bool tracking_module::is_paused() const {
    std::lock_guard<std::mutex> lock(mtx_pause_);
    return is_paused_;
}

void tracking_module::resume() {
    std::lock_guard<std::mutex> lock(mtx_pause_);
    is_paused_ = false;
    pause_is_requested_ = false;
    spdlog::info("resume tracking module");
}

std::vector<cv::KeyPoint> tracking_module::get_initial_keypoints() const {
    return initializer_.get_initial_keypoints();
}

std::vector<int> tracking_module::get_initial_matches() const {
    return initializer_.get_initial_matches();
}

}  // namespace kestrel
