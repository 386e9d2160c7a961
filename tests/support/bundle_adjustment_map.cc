/*
 * Builds a populated map from a synthetic scene and measures how well its current estimates
 * explain the observations. Construction order matters: observations become per-pose keypoints,
 * those become keyframes, landmarks then take a reference keyframe, and the links between both
 * come last. The error measures read poses and positions back from the live objects, so they
 * follow whatever an optimizer wrote in between. The capped sum and the gradient share one
 * squared-error function over the map's keypoints, while the RMS error goes back to the scene's
 * own measurements.
 */
#include "tests/support/bundle_adjustment_map.h"

#include <algorithm>
#include <cmath>
#include <random>

#include <opencv2/core.hpp>

namespace kestrel {
namespace testing {

// The scene is kept by reference and read again by inlier_rms_error, so it must outlive this
// object. num_octaves is a divisor and must not be zero.
bundle_adjustment_map::bundle_adjustment_map(const optimization_scene& scene,
                                             const double rotation_noise,
                                             const double translation_noise,
                                             const double point_noise, const unsigned int seed,
                                             const int num_octaves)
    : scene(scene),
      camera(std::make_unique<camera::perspective>(
          "ba camera", camera::setup_type::Monocular, camera::color_order::Gray, 640, 480, 30.0,
          optimization_scene::fx, optimization_scene::fy, optimization_scene::cx,
          optimization_scene::cy, 0.0, 0.0, 0.0, 0.0, 0.0)) {
    // One engine serves the poses first and the landmarks after them, so an extra draw for a pose
    // would shift the noise of everything that follows.
    std::mt19937 engine(seed);
    std::normal_distribution<double> normal(0.0, point_noise);
    const unsigned int num_poses = scene.true_poses_cw.size();

    // Keypoints per keyframe, in observation order.
    std::vector<std::vector<cv::KeyPoint>> keypts(num_poses);
    std::vector<unsigned int> keypt_idx(scene.observations.size());
    for (size_t k = 0; k < scene.observations.size(); ++k) {
        const auto& obs = scene.observations[k];
        // The size before the append is the index the new keypoint will get: observations of poses
        // 0, 1, 0 receive indices 0, 0, 1. The linking loop at the end relies on these.
        keypt_idx[k] = keypts[obs.pose_idx].size();
        keypts[obs.pose_idx].emplace_back(static_cast<float>(obs.measurement(0)),
                                          static_cast<float>(obs.measurement(1)), 31.0f, 0.0f, 0.0f,
                                          static_cast<int>(k % num_octaves));
    }
    for (unsigned int i = 0; i < num_poses; ++i) {
        // The first pose stays exact and draws nothing from the engine. The others are perturbed
        // from the left, so the noise acts in camera coordinates, after the world-to-camera
        // transform.
        const util::se3quat pose =
            i == 0 ? scene.true_poses_cw[i]
                   : random_perturbation(engine, rotation_noise, translation_noise) *
                         scene.true_poses_cw[i];
        add_keyframe(pose, keypts[i]);
    }
    if (!keyfrms.empty()) {
        map_db.origin_keyframe = keyfrms.front();
    }

    // The reference keyframe of a point is the one in its first listed observation; a point nobody
    // observes falls back to the first keyframe below.
    std::vector<data::keyframe*> ref_keyfrm(scene.true_points_w.size(), nullptr);
    for (const auto& obs : scene.observations) {
        if (!ref_keyfrm[obs.point_idx]) {
            ref_keyfrm[obs.point_idx] = keyfrms[obs.pose_idx];
        }
    }
    for (unsigned int j = 0; j < scene.true_points_w.size(); ++j) {
        const Eigen::Vector3d pos_w =
            scene.true_points_w[j] +
            Eigen::Vector3d(normal(engine), normal(engine), normal(engine));
        // The map database frees the landmark; lms only borrows the pointer.
        auto* lm = new data::landmark(j, 0, pos_w, ref_keyfrm[j] ? ref_keyfrm[j] : keyfrms.front(),
                                      1, 1, &map_db);
        map_db.add_landmark(lm);
        lms.push_back(lm);
    }
    // Both directions must name the same keypoint index, since the error measure looks up the
    // keypoint through the landmark's side.
    for (size_t k = 0; k < scene.observations.size(); ++k) {
        const auto& obs = scene.observations[k];
        lms[obs.point_idx]->add_observation(keyfrms[obs.pose_idx], keypt_idx[k]);
        keyfrms[obs.pose_idx]->add_landmark(lms[obs.point_idx], keypt_idx[k]);
    }
}

data::keyframe* bundle_adjustment_map::add_keyframe(const util::se3quat& pose_cw,
                                                    const std::vector<cv::KeyPoint>& keypts) {
    // The id equals the position in keyfrms, so a keyframe added after construction leaves the
    // scene's pose indices valid.
    const auto id = static_cast<unsigned int>(keyfrms.size());
    const auto num = static_cast<unsigned int>(keypts.size());
    camera::eigen_alloc_vector_3d bearings;
    camera->convert_keypoints_to_bearings(keypts, bearings);
    const std::vector<float> no_values(num, -1.0f);
    auto* keyfrm =
        new data::keyframe(id, id, 0.1 * id, pose_cw.to_homogeneous_matrix(), camera.get(), 40.0f,
                           num, keypts, keypts, bearings, no_values, no_values,
                           cv::Mat::zeros(num, 32, CV_8U), 8, 1.2f, nullptr, nullptr, &map_db);
    map_db.add_keyframe(keyfrm);
    keyfrms.push_back(keyfrm);
    return keyfrm;
}

// Walks the landmarks' current observations, so one that an optimizer has removed no longer
// counts. Errors of 20 and 500 both contribute 5.991.
double bundle_adjustment_map::capped_chi2() const {
    double sum = 0.0;
    for (const auto* lm : map_db.get_all_landmarks()) {
        for (const auto& keyfrm_and_idx : lm->get_observations()) {
            sum +=
                std::min(5.991, scaled_squared_error(*keyfrm_and_idx.first, keyfrm_and_idx.second,
                                                     lm->get_pos_in_world()));
        }
    }
    return sum;
}

double bundle_adjustment_map::scaled_squared_error(const data::keyframe& keyfrm,
                                                   const unsigned int idx,
                                                   const Eigen::Vector3d& pos_w,
                                                   const bool level_weights) {
    // An index or octave outside its table throws instead of reading a stray value.
    const auto& keypt = keyfrm.undist_keypoints.at(idx);
    const Eigen::Matrix4d pose = keyfrm.get_cam_pose();
    const util::se3quat pose_cw(Eigen::Matrix3d(pose.block<3, 3>(0, 0)),
                                Eigen::Vector3d(pose.block<3, 1>(0, 3)));
    const Eigen::Vector2d error =
        Eigen::Vector2d(keypt.pt.x, keypt.pt.y) - project_scene_point(pose_cw, pos_w);
    const double scale = level_weights ? keyfrm.inv_level_sigma_sq.at(keypt.octave) : 1.0;
    // An image error of (3, 4) pixels gives 25 before the level's factor.
    return scale * error.squaredNorm();
}

Eigen::Vector3d bundle_adjustment_map::reprojection_gradient(
    const data::landmark& lm, const std::map<data::keyframe*, unsigned int>& observations,
    const double huber_delta, const bool level_weights) {
    const Eigen::Vector3d pos_w = lm.get_pos_in_world();
    // The kernel weights are those at the current position.
    std::vector<double> weights;
    // With the weights frozen, the slope of the weighted squares equals that of the Huber cost at
    // this position. Recomputing them at the shifted positions would halve the pull of
    // observations beyond the delta.
    for (const auto& keyfrm_and_idx : observations) {
        const double norm = std::sqrt(scaled_squared_error(
            *keyfrm_and_idx.first, keyfrm_and_idx.second, pos_w, level_weights));
        // A delta of 2 and an error of 8 give a weight of 0.25; a delta of 0 switches the kernel
        // off.
        weights.push_back(0.0 < huber_delta && huber_delta < norm ? huber_delta / norm : 1.0);
    }
    const auto cost = [&](const Eigen::Vector3d& pos) {
        double sum = 0.0;
        std::size_t i = 0;
        // Weights are matched by position, so this loop must visit the map in the same order as
        // the one that filled them.
        for (const auto& keyfrm_and_idx : observations) {
            sum += 0.5 * weights[i++] *
                   scaled_squared_error(*keyfrm_and_idx.first, keyfrm_and_idx.second, pos,
                                        level_weights);
        }
        return sum;
    };
    constexpr double step = 1e-6;
    Eigen::Vector3d gradient;
    for (int axis = 0; axis < 3; ++axis) {
        const Eigen::Vector3d offset = step * Eigen::Vector3d::Unit(axis);
        gradient(axis) = (cost(pos_w + offset) - cost(pos_w - offset)) / (2.0 * step);
    }
    return gradient;
}

// Errors are unweighted pixels per observation, not per axis: distances of 3 and 4 give sqrt(25 /
// 2), about 3.54.
double bundle_adjustment_map::inlier_rms_error() const {
    double sum_sq = 0.0;
    unsigned int count = 0;
    for (const auto& obs : scene.observations) {
        if (obs.is_outlier) {
            continue;
        }
        const Eigen::Matrix4d pose = keyfrms[obs.pose_idx]->get_cam_pose();
        const util::se3quat pose_cw(Eigen::Matrix3d(pose.block<3, 3>(0, 0)),
                                    Eigen::Vector3d(pose.block<3, 1>(0, 3)));
        const Eigen::Vector2d reproj =
            project_scene_point(pose_cw, lms[obs.point_idx]->get_pos_in_world());
        sum_sq += (reproj - obs.measurement).squaredNorm();
        ++count;
    }
    // Without any inlier observation the result is 0 rather than a division by zero.
    return count ? std::sqrt(sum_sq / count) : 0.0;
}

}  // namespace testing
}  // namespace kestrel
