#include "tests/support/bundle_adjustment_map.h"

#include <cmath>
#include <random>

#include <opencv2/core.hpp>

namespace kestrel {
namespace testing {

bundle_adjustment_map::bundle_adjustment_map(const optimization_scene& scene,
                                             const double rotation_noise,
                                             const double translation_noise,
                                             const double point_noise, const unsigned int seed)
    : scene(scene),
      camera(std::make_unique<camera::perspective>(
          "ba camera", camera::setup_type::Monocular, camera::color_order::Gray, 640, 480, 30.0,
          optimization_scene::fx, optimization_scene::fy, optimization_scene::cx,
          optimization_scene::cy, 0.0, 0.0, 0.0, 0.0, 0.0)) {
    std::mt19937 engine(seed);
    std::normal_distribution<double> normal(0.0, point_noise);
    const unsigned int num_poses = scene.true_poses_cw.size();

    // Keypoints per keyframe, in observation order.
    std::vector<std::vector<cv::KeyPoint>> keypts(num_poses);
    std::vector<unsigned int> keypt_idx(scene.observations.size());
    for (size_t k = 0; k < scene.observations.size(); ++k) {
        const auto& obs = scene.observations[k];
        keypt_idx[k] = keypts[obs.pose_idx].size();
        keypts[obs.pose_idx].emplace_back(static_cast<float>(obs.measurement(0)),
                                          static_cast<float>(obs.measurement(1)), 31.0f, 0.0f, 0.0f,
                                          0);
    }
    for (unsigned int i = 0; i < num_poses; ++i) {
        const unsigned int num = keypts[i].size();
        const util::se3quat pose =
            i == 0 ? scene.true_poses_cw[i]
                   : random_perturbation(engine, rotation_noise, translation_noise) *
                         scene.true_poses_cw[i];
        camera::eigen_alloc_vector_3d bearings;
        camera->convert_keypoints_to_bearings(keypts[i], bearings);
        const std::vector<float> no_values(num, -1.0f);
        auto* keyfrm =
            new data::keyframe(i, i, 0.1 * i, pose.to_homogeneous_matrix(), camera.get(), 40.0f,
                               num, keypts[i], keypts[i], bearings, no_values, no_values,
                               cv::Mat::zeros(num, 32, CV_8U), 8, 1.2f, nullptr, nullptr, &map_db);
        map_db.add_keyframe(keyfrm);
        keyfrms.push_back(keyfrm);
    }
    if (!keyfrms.empty()) {
        map_db.origin_keyframe = keyfrms.front();
    }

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
        auto* lm = new data::landmark(j, 0, pos_w, ref_keyfrm[j] ? ref_keyfrm[j] : keyfrms.front(),
                                      1, 1, &map_db);
        map_db.add_landmark(lm);
        lms.push_back(lm);
    }
    for (size_t k = 0; k < scene.observations.size(); ++k) {
        const auto& obs = scene.observations[k];
        lms[obs.point_idx]->add_observation(keyfrms[obs.pose_idx], keypt_idx[k]);
        keyfrms[obs.pose_idx]->add_landmark(lms[obs.point_idx], keypt_idx[k]);
    }
}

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
    return count ? std::sqrt(sum_sq / count) : 0.0;
}

}  // namespace testing
}  // namespace kestrel
