#ifndef KESTREL_TESTS_SUPPORT_BUNDLE_ADJUSTMENT_MAP_H
#define KESTREL_TESTS_SUPPORT_BUNDLE_ADJUSTMENT_MAP_H

#include <map>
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
// one keypoint per observation of pose i (observation k at octave k % num_octaves), landmark j
// (id j) observes them; the keyframes other than the first start from perturbed poses and every
// landmark from a perturbed position.
struct bundle_adjustment_map {
    bundle_adjustment_map(const optimization_scene& scene, double rotation_noise,
                          double translation_noise, double point_noise, unsigned int seed,
                          int num_octaves = 1);

    // A keyframe (the next id) at the pose with the given keypoints and no landmarks yet.
    data::keyframe* add_keyframe(const util::se3quat& pose_cw,
                                 const std::vector<cv::KeyPoint>& keypts);

    // Root-mean-square reprojection error of the inlier observations at the current estimates.
    double inlier_rms_error() const;

    // The level-weighted squared reprojection error summed over every observation of the map,
    // each capped at the 95 % chi-square quantile of 2 dof so that gross outliers count alike:
    // one measure of the final estimates whichever solver made them.
    double capped_chi2() const;

    // The squared image error of keypoint `idx` of `keyfrm` at its current pose for a landmark at
    // `pos_w`, times the inverse sigma squared of the keypoint's level (with `level_weights`).
    static double scaled_squared_error(const data::keyframe& keyfrm, unsigned int idx,
                                       const Eigen::Vector3d& pos_w, bool level_weights = true);

    // The gradient in the landmark's position of sum_i w_i c_i / 2 over the given observations
    // (keyframe and keypoint), by central differences: c_i its `scaled_squared_error` and w_i the
    // weight of a Huber kernel of `huber_delta` on sqrt(c_i) (1 without a delta). A bundle
    // adjustment leaves each landmark where this vanishes for the observations and the kernel of
    // its last pass.
    static Eigen::Vector3d reprojection_gradient(
        const data::landmark& lm, const std::map<data::keyframe*, unsigned int>& observations,
        double huber_delta = 0.0, bool level_weights = true);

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
