#ifndef KESTREL_TESTS_SUPPORT_KEYFRAME_RING_H
#define KESTREL_TESTS_SUPPORT_KEYFRAME_RING_H

#include <memory>
#include <vector>

#include <Eigen/Core>
#include <Eigen/StdVector>

#include "kestrel/camera/perspective.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/data/map_database.h"
#include "kestrel/optimize/graph_optimizer.h"
#include "kestrel/util/se3quat.h"

namespace kestrel {
namespace testing {

// A map of keyframes on a circle whose poses have drifted as odometry drifts: each relative
// motion is followed by a small constant bias and some noise, so that the last keyframe ends up
// far from the first although it is next to it. Keyframe i (id i) has keyframe i - 1 as spanning
// parent, covisibility weight 150 with keyframes i +- 1 and 120 with i +- 2, and one landmark 3 m
// ahead of it, of which it is the reference keyframe. The first keyframe is the map's origin.
struct keyframe_ring {
    keyframe_ring(unsigned int num_keyfrms, unsigned int seed);

    // The loop correction of the last keyframe onto the first: its true pose.
    optimize::keyframe_sim3_map corrected_sim3s() const;
    // Its drifted pose.
    optimize::keyframe_sim3_map non_corrected_sim3s() const;

    // Mean distance between the keyframes' camera centres and their true centres.
    double mean_center_error() const;

    // Declared before the map, which frees its objects first.
    std::unique_ptr<camera::perspective> camera;
    data::map_database map_db;
    std::vector<util::se3quat, Eigen::aligned_allocator<util::se3quat>> true_poses_cw;
    std::vector<data::keyframe*> keyfrms;
    std::vector<data::landmark*> lms;
};

}  // namespace testing
}  // namespace kestrel

#endif  // KESTREL_TESTS_SUPPORT_KEYFRAME_RING_H
