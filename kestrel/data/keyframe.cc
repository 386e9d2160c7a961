/*
 * Keeps a keyframe's pose, landmark slots and erasure state consistent while several threads use
 * them. Both constructors finish by setting the pose and filling the bag-of-words vectors, after
 * which the features need no lock. Pose and slots each sit behind their own mutex, and the getters
 * return copies, so callers compute without holding a lock, though the landmarks pointed to stay
 * shared. Erasure goes one way: the pin is tested and the flag set under `erasure_mutex`, then
 * landmarks, graph and databases let go of the keyframe, and burial ends the sequence.
 */
#include "kestrel/data/keyframe.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "kestrel/data/bow_database.h"
#include "kestrel/data/bow_vocabulary.h"
#include "kestrel/data/json_codecs.h"
#include "kestrel/data/landmark.h"
#include "kestrel/data/map_database.h"
#include "kestrel/feature/orb_params.h"
#include "kestrel/util/converter.h"

namespace kestrel {
namespace data {

// Advanced only by the constructor that takes a frame. The map-file constructor keeps the id it is
// given, so this counter has to stand beyond the loaded ids before new keyframes are made.
std::atomic<unsigned int> keyframe::next_id{0};

namespace {

// The set is ordered by address, so the ids come out in no meaningful order and may be arranged
// differently from run to run.
std::vector<int> ids_of(const std::set<keyframe*>& keyfrms) {
    std::vector<int> ids;
    ids.reserve(keyfrms.size());
    for (const auto keyfrm : keyfrms) {
        ids.push_back(static_cast<int>(keyfrm->id));
    }
    return ids;
}

}  // namespace

// Members are initialised in the order the class declares them, not in the order listed here.
// `graph_node` receives `this` before the members declared after it exist, so its constructor must
// not use them. The descriptors are cloned because copying a cv::Mat shares its pixel buffer, and
// a later write through the frame would show up here.
keyframe::keyframe(const frame& frm, map_database* map_db, bow_database* bow_db)
    : id(next_id++),
      src_frm_id(frm.id),
      timestamp(frm.timestamp),
      camera(frm.camera),
      depth_thr(frm.depth_thr),
      num_keypoints(frm.n_keypts),
      keypoints(frm.keypts),
      undist_keypoints(frm.undist_keypts),
      bearings(frm.bearings),
      keypoint_grid(frm.keypt_grid),
      stereo_x_right(frm.x_rights),
      depths(frm.depths),
      descriptors(frm.descriptors.clone()),
      bow_vector(frm.bow_vec),
      feature_vector(frm.bow_feat_vec),
      graph_node(std::make_unique<data::graph_node>(this, true)),
      num_scale_levels(frm.n_scale_levels),
      scale_factor(frm.scale_factor),
      log_scale_factor(frm.log_scale_factor),
      scale_factors(frm.scale_factors),
      level_sigma_sq(frm.level_sigma_sq),
      inv_level_sigma_sq(frm.inv_level_sigma_sq),
      landmarks(frm.landmarks),
      map_db(map_db),
      bow_db(bow_db),
      vocabulary(frm.bow_vocab) {
    set_cam_pose(frm.pose_cw);
    compute_bow();
}

// The lengths of the vectors are not compared with `num_keypoints`, which alone sizes the landmark
// slots, so the caller has to pass matching data. Landmark links and graph edges are not
// arguments; they have to be attached after construction.
keyframe::keyframe(const unsigned int id, const unsigned int src_frm_id, const double timestamp,
                   const Eigen::Matrix4d& cam_pose_cw, camera::base* camera, const float depth_thr,
                   const unsigned int num_keypoints, const std::vector<cv::KeyPoint>& keypoints,
                   const std::vector<cv::KeyPoint>& undist_keypoints,
                   const camera::eigen_alloc_vector_3d& bearings,
                   const std::vector<float>& stereo_x_right, const std::vector<float>& depths,
                   const cv::Mat& descriptors, const unsigned int num_scale_levels,
                   const float scale_factor, bow_vocabulary* vocabulary, bow_database* bow_db,
                   map_database* map_db)
    : id(id),
      src_frm_id(src_frm_id),
      timestamp(timestamp),
      camera(camera),
      depth_thr(depth_thr),
      num_keypoints(num_keypoints),
      keypoints(keypoints),
      undist_keypoints(undist_keypoints),
      bearings(bearings),
      keypoint_grid(assign_keypoints_to_grid(camera, undist_keypoints)),
      stereo_x_right(stereo_x_right),
      depths(depths),
      descriptors(descriptors.clone()),
      graph_node(std::make_unique<data::graph_node>(this, false)),
      num_scale_levels(num_scale_levels),
      scale_factor(scale_factor),
      log_scale_factor(std::log(scale_factor)),
      scale_factors(feature::orb_params::make_scale_factors(num_scale_levels, scale_factor)),
      level_sigma_sq(feature::orb_params::make_level_sigma_sq(num_scale_levels, scale_factor)),
      inv_level_sigma_sq(
          feature::orb_params::make_inv_level_sigma_sq(num_scale_levels, scale_factor)),
      landmarks(num_keypoints, nullptr),
      map_db(map_db),
      bow_db(bow_db),
      vocabulary(vocabulary) {
    // Here `cam_pose_cw` is the parameter, which hides the member of the same name; the call
    // stores it and derives the inverse pose and the camera centre.
    set_cam_pose(cam_pose_cw);
    compute_bow();
}

// Frees the graph node but removes no link that others hold to this keyframe;
// `prepare_for_erasing` does that.
keyframe::~keyframe() = default;

// Slots, graph relations and pose are read one after another under separate locks, so the object
// is one consistent snapshot only if nothing changes the keyframe meanwhile. Bearings and
// bag-of-words vectors are not written: the map-file constructor takes the former as an argument
// and recomputes the latter.
nlohmann::json keyframe::to_json() const {
    std::vector<int> landmark_ids;
    landmark_ids.reserve(num_keypoints);
    for (const auto lm : get_landmarks()) {
        // A -1 holds the place of an empty slot or a landmark being erased, so that entry i still
        // belongs to keypoint i. Slots holding landmark 7, null and an erased landmark give [7,
        // -1, -1].
        landmark_ids.push_back(lm && !lm->will_be_erased() ? static_cast<int>(lm->id) : -1);
    }

    const auto spanning_parent = graph_node->get_spanning_parent();
    // A keyframe without a parent, such as the root of the tree, stores the largest unsigned
    // value, 4294967295 with 32 bits, since 0 is a real id.
    const unsigned int spanning_parent_id =
        spanning_parent ? spanning_parent->id : std::numeric_limits<unsigned int>::max();

    const Eigen::Matrix4d cam_pose_cw = get_cam_pose();
    const Eigen::Matrix3d rot_cw = cam_pose_cw.block<3, 3>(0, 0);
    const Eigen::Vector3d trans_cw = cam_pose_cw.block<3, 1>(0, 3);

    return {{"src_frm_id", src_frm_id},
            {"ts", timestamp},
            {"cam", camera->name},
            {"depth_thr", depth_thr},
            {"rot_cw", encode_rotation(rot_cw)},
            {"trans_cw", encode_translation(trans_cw)},
            {"n_keypts", num_keypoints},
            {"keypts", encode_keypoints(keypoints)},
            {"undists", encode_undistorted_keypoints(undist_keypoints)},
            {"x_rights", stereo_x_right},
            {"depths", depths},
            {"descs", encode_descriptors(descriptors)},
            {"n_scale_levels", num_scale_levels},
            {"scale_factor", scale_factor},
            {"lm_ids", landmark_ids},
            {"span_parent", spanning_parent_id},
            {"span_children", ids_of(graph_node->get_spanning_children())},
            {"loop_edges", ids_of(graph_node->get_loop_edges())}};
}

void keyframe::set_cam_pose(const Eigen::Matrix4d& cam_pose_cw) {
    std::lock_guard<std::mutex> lock(pose_mutex);
    set_cam_pose_unlocked(cam_pose_cw);
}

void keyframe::set_cam_pose(const util::se3quat& cam_pose_cw) {
    // Takes no lock itself: the overload it calls locks `pose_mutex`, and a std::mutex must not be
    // locked twice by one thread.
    set_cam_pose(util::se3_to_matrix(cam_pose_cw));
}

// The caller must hold `pose_mutex`, as three members change together and a reader in between
// would see a pose that disagrees with its inverse.
void keyframe::set_cam_pose_unlocked(const Eigen::Matrix4d& cam_pose_cw) {
    this->cam_pose_cw = cam_pose_cw;
    const Eigen::Matrix3d rot_cw = cam_pose_cw.block<3, 3>(0, 0);
    const Eigen::Vector3d trans_cw = cam_pose_cw.block<3, 1>(0, 3);
    const Eigen::Matrix3d rot_wc = rot_cw.transpose();
    // Inverts the pose without a general matrix inverse, which holds only while the rotation block
    // is orthonormal. With no rotation and a translation of (1, 2, 3), the centre is (-1, -2, -3).
    cam_center = -rot_wc * trans_cw;
    cam_pose_wc.setIdentity();
    cam_pose_wc.block<3, 3>(0, 0) = rot_wc;
    cam_pose_wc.block<3, 1>(0, 3) = cam_center;
}

Eigen::Matrix4d keyframe::get_cam_pose() const {
    std::lock_guard<std::mutex> lock(pose_mutex);
    return cam_pose_cw;
}

Eigen::Matrix4d keyframe::get_cam_pose_inv() const {
    std::lock_guard<std::mutex> lock(pose_mutex);
    return cam_pose_wc;
}

Eigen::Vector3d keyframe::get_cam_center() const {
    std::lock_guard<std::mutex> lock(pose_mutex);
    return cam_center;
}

// The pose can change between this call and `get_translation`; code that needs a matching pair
// should take both from one `get_cam_pose`.
Eigen::Matrix3d keyframe::get_rotation() const {
    std::lock_guard<std::mutex> lock(pose_mutex);
    return cam_pose_cw.block<3, 3>(0, 0);
}

Eigen::Vector3d keyframe::get_translation() const {
    std::lock_guard<std::mutex> lock(pose_mutex);
    return cam_pose_cw.block<3, 1>(0, 3);
}

// Writes this side of the link only and overwrites whatever the slot held. The landmark's own
// record of its observations is left to the caller.
void keyframe::add_landmark(landmark* lm, const unsigned int idx) {
    std::lock_guard<std::mutex> lock(feature_mutex);
    landmarks.at(idx) = lm;
}

void keyframe::erase_landmark_with_index(const unsigned int idx) {
    std::lock_guard<std::mutex> lock(feature_mutex);
    landmarks.at(idx) = nullptr;
}

void keyframe::erase_landmark(landmark* lm) {
    // Asked before the feature mutex is taken: landmark locks never come before it.
    const int idx = lm->get_index_in_keyframe(this);
    // A negative index means the landmark does not list this keyframe, so there is no slot to
    // clear.
    if (idx < 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(feature_mutex);
    landmarks.at(static_cast<unsigned int>(idx)) = nullptr;
}

// Performs the same store as `add_landmark`; the previous landmark is not told that it lost the
// slot.
void keyframe::replace_landmark(landmark* lm, const unsigned int idx) {
    std::lock_guard<std::mutex> lock(feature_mutex);
    landmarks.at(idx) = lm;
}

landmark* keyframe::get_landmark(const unsigned int idx) const {
    std::lock_guard<std::mutex> lock(feature_mutex);
    return landmarks.at(idx);
}

// Returns a copy, so a caller can loop over it while slots change, but entries may be null or
// flagged for erasing.
std::vector<landmark*> keyframe::get_landmarks() const {
    std::lock_guard<std::mutex> lock(feature_mutex);
    return landmarks;
}

// The set lists a landmark once even if it fills two slots, whereas `get_num_tracked_landmarks`
// counts slots and would count it twice.
std::set<landmark*> keyframe::get_valid_landmarks() const {
    std::lock_guard<std::mutex> lock(feature_mutex);
    std::set<landmark*> valid_landmarks;
    for (const auto lm : landmarks) {
        if (lm && !lm->will_be_erased()) {
            valid_landmarks.insert(lm);
        }
    }
    return valid_landmarks;
}

unsigned int keyframe::get_num_tracked_landmarks(const unsigned int min_num_obs) const {
    std::lock_guard<std::mutex> lock(feature_mutex);
    unsigned int num_tracked = 0;
    for (const auto lm : landmarks) {
        if (!lm || lm->will_be_erased()) {
            continue;
        }
        // A minimum of 0 skips the observation query altogether; a minimum of 3 leaves out a
        // landmark seen twice. The query runs under `feature_mutex`, which the lock order allows
        // because landmark locks come after it.
        if (0 < min_num_obs && lm->get_num_observations() < min_num_obs) {
            continue;
        }
        ++num_tracked;
    }
    return num_tracked;
}

void keyframe::compute_bow() {
    // Runs at most once, from the constructors, before another thread can reach the keyframe;
    // the vectors are read without a lock from then on.
    std::call_once(bow_once, [this] {
        // Vectors copied from a frame are kept only when both are filled. If either is empty, both
        // are cleared and rebuilt together so that they describe the same descriptors. Without a
        // vocabulary they stay as they are.
        if (!vocabulary || (!bow_vector.empty() && !feature_vector.empty())) {
            return;
        }
        bow_vector.clear();
        feature_vector.clear();
        vocabulary->transform(util::to_descriptor_rows(descriptors), bow_vector, feature_vector, 4);
    });
}

std::vector<unsigned int> keyframe::get_keypoints_in_cell(const float ref_x, const float ref_y,
                                                          const float margin) const {
    // The namespace qualifier is needed: inside the class the bare name would find this member
    // function instead of the free one.
    return data::get_keypoints_in_cell(camera, undist_keypoints, keypoint_grid, ref_x, ref_y,
                                       margin);
}

std::optional<float> keyframe::compute_median_depth(const bool absolute) const {
    std::vector<landmark*> landmarks_copy;
    Eigen::Matrix4d cam_pose_cw_copy;
    {
        // Holding both locks yields slots and pose from the same moment. They are released before
        // the loop, so the landmark calls and the sort do not block other threads.
        std::lock_guard<std::mutex> lock1(feature_mutex);
        std::lock_guard<std::mutex> lock2(pose_mutex);
        landmarks_copy = landmarks;
        cam_pose_cw_copy = cam_pose_cw;
    }

    // The depth of a point is the third row of T_cw applied to it.
    const Eigen::Vector3d rot_cw_z_row = cam_pose_cw_copy.block<1, 3>(2, 0).transpose();
    const auto trans_cw_z = static_cast<float>(cam_pose_cw_copy(2, 3));
    std::vector<float> lm_depths;
    lm_depths.reserve(num_keypoints);
    for (const auto lm : landmarks_copy) {
        // Only empty slots are skipped; a landmark flagged for erasing still contributes its
        // depth, unlike in `get_valid_landmarks`.
        if (!lm) {
            continue;
        }
        const Eigen::Vector3d pos_w = lm->get_pos_in_world();
        // With no rotation and a z translation of 1, a landmark at world z = 4 has depth 5. Points
        // behind the camera come out negative unless `absolute` is set.
        const double depth = rot_cw_z_row.dot(pos_w) + static_cast<double>(trans_cw_z);
        lm_depths.push_back(static_cast<float>(absolute ? std::abs(depth) : depth));
    }
    if (lm_depths.empty()) {
        return std::nullopt;
    }

    std::sort(lm_depths.begin(), lm_depths.end());
    // An even count takes the lower middle value instead of an average: depths 1, 2, 3, 4 use
    // index (4 - 1) / 2 = 1 and give 2. The empty case has to return earlier, because size() - 1
    // would wrap round.
    return lm_depths.at((lm_depths.size() - 1) / 2);
}

Eigen::Vector3d keyframe::triangulate_stereo(const unsigned int idx) const {
    Eigen::Vector3d pos_c;
    // Needs only fields fixed at construction, so it runs before the lock. A zero vector is
    // returned when the keypoint cannot be back-projected.
    if (!back_project_stereo(camera, depths, undist_keypoints, idx, pos_c)) {
        return Eigen::Vector3d::Zero();
    }
    std::lock_guard<std::mutex> lock(pose_mutex);
    // Takes the point from camera to world coordinates; rotation and translation are read under
    // one lock so that they belong to the same pose.
    return cam_pose_wc.block<3, 3>(0, 0) * pos_c + cam_pose_wc.block<3, 1>(0, 3);
}

void keyframe::set_not_to_be_erased() {
    std::lock_guard<std::mutex> lock(erasure_mutex);
    // Pinning does not undo an erasure already begun, so a caller must look at `will_be_erased`
    // afterwards.
    cannot_be_erased.exchange(true);
}

void keyframe::set_to_be_erased() {
    // Asked before the erasure mutex, which is taken inside the graph node's own when a loop
    // edge pins the keyframe.
    if (graph_node->has_loop_edge()) {
        return;
    }
    std::lock_guard<std::mutex> lock(erasure_mutex);
    // Only lifts the pin. An erasure refused while it was set is not made up for;
    // `prepare_for_erasing` has to be called again.
    cannot_be_erased.exchange(false);
}

void keyframe::prepare_for_erasing() {
    // The origin keyframe, pinned keyframes and keyframes without a spanning parent (whose
    // children and frames would have nowhere to go) stay in the map.
    const keyframe* origin_keyfrm = map_db ? map_db->origin_keyframe.load() : nullptr;
    if (origin_keyfrm && origin_keyfrm->id == id) {
        return;
    }
    // This refusal must come before the flag is set, or the keyframe would be marked as erased
    // while remaining linked in the map.
    if (!graph_node->get_spanning_parent()) {
        return;
    }
    {
        // A pin that lands between the test and the flag would let a pinned keyframe go.
        std::lock_guard<std::mutex> lock(erasure_mutex);
        // Erased once: a second call would bury the keyframe twice.
        if (cannot_be_erased.load() || will_be_erased_flag.exchange(true)) {
            return;
        }
    }

    // Erasing an observation may erase the landmark, which re-enters this keyframe's
    // `erase_landmark_with_index`: work on a copy of the slots.
    for (const auto lm : get_landmarks()) {
        if (lm) {
            lm->erase_observation(this);
        }
    }

    graph_node->erase_all_connections();
    // A neighbour may still list this keyframe after this one's connections were recomputed
    // without it: every keyframe of the map lets go of it, so that no live keyframe links to it
    // by the time it is freed.
    if (map_db) {
        for (keyframe* other : map_db->get_all_keyframes()) {
            // This keyframe has not been taken out of the database yet, so the list can still
            // contain it.
            if (other != this) {
                other->graph_node->erase_connection(this);
            }
        }
    }
    graph_node->recover_spanning_connections();

    // Frames that refer to this keyframe are handed to its spanning parent, which is why a
    // keyframe without one was refused above.
    keyframe* new_ref_keyfrm = graph_node->get_spanning_parent();
    if (map_db) {
        // References are moved before the keyframe leaves the database, so that they name a
        // remaining keyframe by the time of the burial.
        map_db->replace_reference_keyframe(this, new_ref_keyfrm);
        map_db->erase_keyframe(this);
    }
    if (bow_db) {
        bow_db->erase_keyframe(this);
    }
    // Burial comes last, once nothing live links to the keyframe any more.
    if (map_db) {
        map_db->bury(this);
    }
}

// Nothing sets the flag back to false. It turns true before the unlinking starts, so other objects
// may still point here when this returns true.
bool keyframe::will_be_erased() const { return will_be_erased_flag.load(); }

}  // namespace data
}  // namespace kestrel
