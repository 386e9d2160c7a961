#ifndef KESTREL_TESTS_SUPPORT_BUNDLE_ADJUSTMENT_MAP_H
#define KESTREL_TESTS_SUPPORT_BUNDLE_ADJUSTMENT_MAP_H

#include <memory>
#include <vector>

#include "kestrel/camera/perspective.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/data/map_database.h"
#include "tests/support/optimization_scene.h"

namespace kestrel {
namespace testing {

// A map database made from an optimization_scene for bundle adjustment: keyframe i (id i) holds
// one keypoint per observation of pose i, landmark j (id j) observes them; the keyframes other
// than the first start from perturbed poses and every landmark from a perturbed position.
struct bundle_adjustment_map {
    bundle_adjustment_map(const optimization_scene& scene, double rotation_noise,
                          double translation_noise, double point_noise, unsigned int seed);

    // Root-mean-square reprojection error of the inlier observations at the current estimates.
    double inlier_rms_error() const;

    const optimization_scene& scene;
    // Declared before the map, which frees its objects first.
    std::unique_ptr<camera::perspective> camera;
    data::map_database map_db;
    std::vector<data::keyframe*> keyfrms;
    std::vector<data::landmark*> lms;
};

}  // namespace testing
}  // namespace kestrel

#endif  // KESTREL_TESTS_SUPPORT_BUNDLE_ADJUSTMENT_MAP_H
