#ifndef KESTREL_DATA_KEYFRAME_H
#define KESTREL_DATA_KEYFRAME_H

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include <Eigen/Core>
#include <nlohmann/json_fwd.hpp>
#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "kestrel/camera/base.h"
#include "kestrel/data/bow_vector.h"
#include "kestrel/data/feature_vector.h"
#include "kestrel/data/frame.h"
#include "kestrel/data/graph_node.h"

namespace kestrel {
namespace util {
class se3quat;
}

namespace data {

class bow_database;
class bow_vocabulary;
class landmark;
class map_database;

// A frame promoted into the map: its features (fixed after construction and read without a
// lock, bag-of-words vectors included), its pose T_cw under `pose_mutex`, its landmark slots under
// `feature_mutex`, and its node of the keyframe graphs. Owned by the map database; erasing flags
// it and unlinks it everywhere without freeing it. Lock order: `feature_mutex` before
// `pose_mutex` before any landmark mutex; no keyframe lock is held while a graph node or a
// database is called.
class keyframe {
public:
    // From a tracked frame: id from `next_id`, features and landmark links copied (descriptors
    // deeply), pose from the frame; the bag-of-words vectors are computed here when the frame has
    // none, so that no other thread ever sees them change.
    keyframe(const frame& frm, map_database* map_db, bow_database* bow_db);
    // From the fields of a map file: keeps `id`, rebuilds the grid, the scale tables and the
    // bag-of-words vectors; the landmark slots start empty.
    keyframe(unsigned int id, unsigned int src_frm_id, double timestamp,
             const Eigen::Matrix4d& cam_pose_cw, camera::base* camera, float depth_thr,
             unsigned int num_keypoints, const std::vector<cv::KeyPoint>& keypoints,
             const std::vector<cv::KeyPoint>& undist_keypoints,
             const camera::eigen_alloc_vector_3d& bearings,
             const std::vector<float>& stereo_x_right, const std::vector<float>& depths,
             const cv::Mat& descriptors, unsigned int num_scale_levels, float scale_factor,
             bow_vocabulary* vocabulary, bow_database* bow_db, map_database* map_db);
    ~keyframe();

    keyframe(const keyframe&) = delete;
    keyframe& operator=(const keyframe&) = delete;

    // The map file's keyframe object (pose, features, landmark ids, spanning tree, loop edges).
    nlohmann::json to_json() const;

    // Pose (under `pose_mutex`).
    void set_cam_pose(const Eigen::Matrix4d& cam_pose_cw);
    void set_cam_pose(const util::se3quat& cam_pose_cw);
    Eigen::Matrix4d get_cam_pose() const;
    Eigen::Matrix4d get_cam_pose_inv() const;
    Eigen::Vector3d get_cam_center() const;
    Eigen::Matrix3d get_rotation() const;
    Eigen::Vector3d get_translation() const;

    // Landmark slots (under `feature_mutex`); an index at or beyond `num_keypoints` raises
    // std::out_of_range.
    void add_landmark(landmark* lm, unsigned int idx);
    void erase_landmark_with_index(unsigned int idx);
    void erase_landmark(landmark* lm);
    void replace_landmark(landmark* lm, unsigned int idx);
    landmark* get_landmark(unsigned int idx) const;
    std::vector<landmark*> get_landmarks() const;
    std::set<landmark*> get_valid_landmarks() const;
    // Non-null, not-erased landmarks; with `min_num_obs` > 0 only those observed that often.
    unsigned int get_num_tracked_landmarks(unsigned int min_num_obs) const;

    // Fills the bag-of-words vectors once (4 levels up); later calls do nothing.
    void compute_bow();
    std::vector<unsigned int> get_keypoints_in_cell(float ref_x, float ref_y, float margin) const;
    // The median depth (z in this camera) of the linked landmarks, absolute values when
    // `absolute`; empty when no landmark is linked.
    std::optional<float> compute_median_depth(bool absolute) const;
    Eigen::Vector3d triangulate_stereo(unsigned int idx) const;

    // Erasure. Pinning and the erasing guard exclude each other: once this returns, the
    // keyframe either was erased before (`will_be_erased` is true) or stays live until unpinned.
    void set_not_to_be_erased();
    // Unpins, unless a loop edge keeps the keyframe pinned for good.
    void set_to_be_erased();
    // Flags the keyframe and unlinks it from its landmarks, the keyframe graphs, the frame
    // statistics and both databases. Refused for the origin keyframe, a pinned keyframe and a
    // keyframe without a spanning parent.
    void prepare_for_erasing();
    bool will_be_erased() const;

    static std::atomic<unsigned int> next_id;

    // Written by tracking and by the loop bundle adjustment (no lock).
    unsigned int local_map_frame_id = 0;
    unsigned int loop_BA_keyframe_id = 0;
    Eigen::Matrix4d cam_pose_cw_after_loop_BA;
    Eigen::Matrix4d cam_pose_cw_before_BA;

    // Fixed after construction; read without a lock.
    const unsigned int id;
    const unsigned int src_frm_id;
    const double timestamp;
    camera::base* const camera;
    const float depth_thr;
    const unsigned int num_keypoints;
    const std::vector<cv::KeyPoint> keypoints;
    const std::vector<cv::KeyPoint> undist_keypoints;
    const camera::eigen_alloc_vector_3d bearings;
    const data::keypoint_grid keypoint_grid;
    const std::vector<float> stereo_x_right;
    const std::vector<float> depths;
    const cv::Mat descriptors;
    // Filled by the constructors (through `compute_bow`) and not changed afterwards.
    data::bow_vector bow_vector;
    data::feature_vector feature_vector;

    const std::unique_ptr<data::graph_node> graph_node;

    const unsigned int num_scale_levels;
    const float scale_factor;
    const float log_scale_factor;
    const std::vector<float> scale_factors;
    const std::vector<float> level_sigma_sq;
    const std::vector<float> inv_level_sigma_sq;

private:
    void set_cam_pose_unlocked(const Eigen::Matrix4d& cam_pose_cw);

    mutable std::mutex pose_mutex;
    Eigen::Matrix4d cam_pose_cw;
    Eigen::Matrix4d cam_pose_wc;
    Eigen::Vector3d cam_center;

    mutable std::mutex feature_mutex;
    std::vector<landmark*> landmarks;

    map_database* const map_db;
    bow_database* const bow_db;
    bow_vocabulary* const vocabulary;

    std::once_flag bow_once;

    // Orders pinning with the erasing guard's test of the pin and setting of the flag.
    mutable std::mutex erasure_mutex;
    std::atomic<bool> cannot_be_erased{false};
    std::atomic<bool> will_be_erased_flag{false};
};

}  // namespace data
}  // namespace kestrel

#endif  // KESTREL_DATA_KEYFRAME_H
