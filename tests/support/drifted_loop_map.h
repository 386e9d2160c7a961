#ifndef KESTREL_TESTS_SUPPORT_DRIFTED_LOOP_MAP_H
#define KESTREL_TESTS_SUPPORT_DRIFTED_LOOP_MAP_H

#include <memory>
#include <vector>

#include <Eigen/Core>
#include <Eigen/StdVector>

#include "kestrel/camera/perspective.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/data/map_database.h"
#include "kestrel/util/se3quat.h"
#include "kestrel/util/sim3.h"

namespace kestrel {
namespace testing {

// The map that monocular odometry makes of one turn on a circle, facing outwards at a textured
// wall, just before the loop closes. Keyframe k (id k) sees the wall points that project into
// its image, at their exact keypoints, and has keyframe k - 1 as spanning parent. The map drifts
// as odometry does: keyframe k and the landmarks it creates are moved by a similarity D_k about
// the first camera whose yaw and scale grow along the middle of the path and stay at their
// largest over the last keyframes. A landmark is reused only by keyframes at most 5 after the
// one that created it, so the wall seen again at the end of the turn gets a second landmark:
// the duplicates that the loop correction merges. Every wall point has a descriptor of its own.
struct drifted_loop_map {
    drifted_loop_map(unsigned int num_keyfrms, double max_yaw, double max_scale_error,
                     unsigned int seed);

    data::keyframe* current_keyframe() const { return keyfrms.back(); }
    data::keyframe* loop_keyframe() const { return keyfrms.front(); }

    // The corrected similarity world to current keyframe that the loop detector finds: the
    // true pose, in the current keyframe's drifted scale.
    util::sim3 Sim3_world_to_current() const;
    // Per keypoint of the current keyframe, the landmark that the start of the turn made for its
    // wall point, or null.
    std::vector<data::landmark*> current_matched_landmarks() const;
    // The landmarks of the loop keyframe and its covisibilities, each once.
    std::vector<data::landmark*> loop_neighborhood_landmarks() const;

    // Distance of keyframe k's camera centre from its true centre.
    double center_error(unsigned int k) const;
    // The number of wall points seen by the current keyframe that more than one landmark in
    // the map (not marked erased) stands for.
    unsigned int num_duplicated_points_of_current() const;

    // Declared before the map, which frees its objects first.
    std::unique_ptr<camera::perspective> camera;
    data::map_database map_db;
    std::vector<util::se3quat, Eigen::aligned_allocator<util::se3quat>> true_poses_cw;
    // The scale error of each keyframe's drift.
    std::vector<double> drift_scales;
    std::vector<data::keyframe*> keyfrms;
    std::vector<Eigen::Vector3d, Eigen::aligned_allocator<Eigen::Vector3d>> wall_points;
    // Per wall point, the landmarks made for it in order of creation.
    std::vector<std::vector<data::landmark*>> lms_of_point;
    // Per keyframe and keypoint, the wall point seen there.
    std::vector<std::vector<unsigned int>> point_of_keypoint;
};

}  // namespace testing
}  // namespace kestrel

#endif  // KESTREL_TESTS_SUPPORT_DRIFTED_LOOP_MAP_H
