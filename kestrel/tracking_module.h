#ifndef KESTREL_TRACKING_MODULE_H
#define KESTREL_TRACKING_MODULE_H

#include <memory>
#include <mutex>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include "kestrel/data/frame.h"
#include "kestrel/module/frame_tracker.h"
#include "kestrel/module/initializer.h"
#include "kestrel/module/keyframe_inserter.h"
#include "kestrel/module/relocalizer.h"
#include "kestrel/optimize/pose_optimizer.h"
#include "kestrel/tracker_state.h"

namespace kestrel {

class config;
class system;
class mapping_module;
class global_optimization_module;

namespace camera {
class base;
}  // namespace camera

namespace data {
class keyframe;
class landmark;
class map_database;
class bow_database;
class bow_vocabulary;
}  // namespace data

namespace feature {
class orb_extractor;
}  // namespace feature

// Turns each fed image into a frame with a camera pose: grayscale conversion, ORB extraction,
// then one step of the tracking state machine (not_initialized -> initializing -> tracking <->
// lost) under the map's update mutex, so that no other thread changes the map during a step.
// A requested pause is taken at the start of the next step, before the map lock.
class tracking_module {
public:
    tracking_module(const std::shared_ptr<config>& cfg, system* system, data::map_database* map_db,
                    data::bow_vocabulary* bow_vocab, data::bow_database* bow_db);

    ~tracking_module();

    tracking_module(const tracking_module&) = delete;
    tracking_module& operator=(const tracking_module&) = delete;

    void set_mapping_module(mapping_module* mapper);
    void set_global_optimization_module(global_optimization_module* global_optimizer);

    // Whether new keyframes may be inserted (false in localisation without mapping).
    void set_mapping_module_status(bool mapping_is_enabled);
    bool get_mapping_module_status() const;

    // Tracks one image; returns the frame's world-to-camera pose, or the identity when the frame
    // has no pose (tracking failed or the map is not initialised yet).
    Eigen::Matrix4d track_monocular_image(const cv::Mat& img, double timestamp,
                                          const cv::Mat& mask = cv::Mat{});

    // Resets the mapping and global optimisation modules (blocking until both have), then clears
    // the map and the identifier counters. Runs on the tracking thread, between two steps.
    void reset();

    void request_pause();
    bool is_paused() const;
    void resume();

    // The first frame's keypoints and their matches in the current frame, while initialising.
    std::vector<cv::KeyPoint> get_initial_keypoints() const;
    std::vector<int> get_initial_matches() const;

    const std::shared_ptr<config> cfg;
    camera::base* const camera;

    // Written by the tracking thread; the system sets lost before the first frame to relocalise
    // against a loaded map.
    tracker_state tracking_state = tracker_state::not_initialized;
    // The state at the start of the last step, not_initialized already turned into initializing.
    tracker_state last_tracking_state = tracker_state::not_initialized;

    data::frame curr_frm;
    cv::Mat img_gray;
    // Duration of the last track_monocular_image in whole milliseconds, the time it waited
    // paused left out.
    double elapsed_ms = 0.0;
    // How long the last track_monocular_image waited paused, in seconds.
    double paused_seconds = 0.0;

private:
    // One step of the state machine on the current frame.
    void track();
    // The tracker's quiescent point, at the start of each step under the update mutex: drops
    // the kept pointers to erased objects, publishes its token and frees the erased objects no
    // holder can reach any more.
    void pass_quiescent_point(const std::unique_lock<std::mutex>& map_update_lock);
    void forget_erased_map_objects();
    // The keyframe itself when it is live, else the nearest live one up its spanning tree.
    static data::keyframe* live_ancestor(data::keyframe* keyfrm);
    // Blocks while paused, polling every 5 ms; the pause is taken here when it is requested.
    void wait_while_paused();
    // The initialising branch of a step; true when a map now exists.
    bool initialize();
    // The tracking and lost branch of a step: pose estimate, statistics, loss handling; false
    // when the step must end without updating the last frame.
    bool track_current_frame();
    // Estimates the current frame's pose from the last frame or by relocalisation.
    bool estimate_pose();
    // Confirms the estimated pose against the local map; false when too few landmarks match.
    bool track_local_map();
    // The velocity: the current pose relative to the last frame's.
    void update_motion_model();
    // Makes the current frame a keyframe when the inserter asks for one; it becomes the reference.
    void insert_keyframe_if_needed();
    // Collects the local keyframes and their landmarks, and shows the landmarks in the map.
    void update_local_map();
    // The keyframes sharing landmarks with the current frame and some of their neighbours; the
    // one sharing the most becomes the reference keyframe.
    void update_local_keyframes();
    // Moves the last frame with its reference keyframe, which mapping or loop closing may have
    // corrected since.
    void update_last_frame();

    system* const system_;
    mapping_module* mapper_ = nullptr;
    global_optimization_module* global_optimizer_ = nullptr;

    std::unique_ptr<feature::orb_extractor> extractor_left_;
    std::unique_ptr<feature::orb_extractor> extractor_right_;
    std::unique_ptr<feature::orb_extractor> ini_extractor_left_;

    data::map_database* const map_db_;
    data::bow_vocabulary* const bow_vocab_;
    data::bow_database* const bow_db_;

    module::initializer initializer_;
    module::frame_tracker frame_tracker_;
    module::relocalizer relocalizer_;
    optimize::pose_optimizer pose_optimizer_;
    module::keyframe_inserter keyframe_inserter_;

    data::keyframe* ref_keyfrm_ = nullptr;
    std::vector<data::keyframe*> local_keyfrms_;
    std::vector<data::landmark*> local_landmarks_;
    // Landmarks the last local-map tracking kept.
    unsigned int num_tracked_lms_ = 0;

    data::frame last_frm_;
    unsigned int last_reloc_frm_id_ = 0;
    Eigen::Matrix4d velocity_ = Eigen::Matrix4d::Identity();
    bool velocity_is_valid_ = false;
    Eigen::Matrix4d last_cam_pose_from_ref_keyfrm_ = Eigen::Matrix4d::Identity();

    mutable std::mutex mtx_mapping_;
    bool mapping_is_enabled_ = true;

    mutable std::mutex mtx_pause_;
    bool is_paused_ = false;
    bool pause_is_requested_ = false;
};

}  // namespace kestrel

#endif  // KESTREL_TRACKING_MODULE_H
