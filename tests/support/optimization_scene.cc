/*
 * Generates camera poses, then points, then the noisy pixel observations that link them by index.
 * All random draws come from one engine in that order, so changing the number of points also
 * changes the noise. The true poses and points are stored undisturbed; errors enter only through
 * the measurements.
 */
#include "tests/support/optimization_scene.h"

namespace kestrel {
namespace testing {

Eigen::Vector2d project_scene_point(const util::se3quat& cam_pose_cw,
                                    const Eigen::Vector3d& pos_w) {
    const Eigen::Vector3d pos_c = cam_pose_cw.map(pos_w);
    // The depth pos_c(2) must not be zero. With the identity pose, the point (1, 0, 5) projects to
    // (420, 240).
    return {optimization_scene::fx * pos_c(0) / pos_c(2) + optimization_scene::cx,
            optimization_scene::fy * pos_c(1) / pos_c(2) + optimization_scene::cy};
}

util::se3quat random_perturbation(std::mt19937& engine, const double rotation,
                                  const double translation) {
    std::normal_distribution<double> normal(0.0, 1.0);
    util::se3quat::vector6 xi;
    for (int k = 0; k < 3; ++k) {
        // The arguments are standard deviations per axis, so the total angle or shift is typically
        // about 1.7 times as large.
        xi(k) = rotation * normal(engine);
        xi(k + 3) = translation * normal(engine);
    }
    return util::se3quat::exp(xi);
}

optimization_scene make_optimization_scene(const unsigned int num_poses,
                                           const unsigned int num_points, const double pixel_noise,
                                           const double outlier_ratio, const unsigned int seed,
                                           const double pose_spacing, const double point_extent_x) {
    std::mt19937 engine(seed);
    std::uniform_real_distribution<double> lateral(-3.0, 3.0);
    std::uniform_real_distribution<double> along(-point_extent_x, point_extent_x);
    std::uniform_real_distribution<double> depth(4.0, 8.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_real_distribution<double> outlier_offset(15.0, 40.0);
    std::normal_distribution<double> noise(0.0, pixel_noise);

    optimization_scene scene;
    for (unsigned int i = 0; i < num_poses; ++i) {
        // Ten poses 0.3 apart run from x = -1.5 to 1.2, while y cycles through 0, 0.05 and 0.1,
        // which keeps the centres off a single straight line.
        const Eigen::Vector3d center(pose_spacing * (i - 0.5 * num_poses), 0.05 * (i % 3), 0.0);
        const Eigen::Quaterniond rot(
            Eigen::AngleAxisd(0.02 * i - 0.01 * num_poses, Eigen::Vector3d::UnitY()) *
            Eigen::AngleAxisd(0.01 * (i % 2), Eigen::Vector3d::UnitX()));
        // T_cw = [R, -R c]
        scene.true_poses_cw.emplace_back(rot, -(rot * center));
    }
    for (unsigned int j = 0; j < num_points; ++j) {
        scene.true_points_w.emplace_back(along(engine), 0.7 * lateral(engine), depth(engine));
    }
    for (unsigned int j = 0; j < num_points; ++j) {
        for (unsigned int i = 0; i < num_poses; ++i) {
            const Eigen::Vector3d pos_c = scene.true_poses_cw[i].map(scene.true_points_w[j]);
            // Rejects points behind or almost at the camera before the projection divides by their
            // depth.
            if (pos_c(2) <= 0.1) {
                continue;
            }
            Eigen::Vector2d uv =
                project_scene_point(scene.true_poses_cw[i], scene.true_points_w[j]);
            // Visibility is decided on the exact projection; the error is added afterwards, so a
            // stored measurement may lie outside the image.
            if (uv(0) < 0.0 || 640.0 <= uv(0) || uv(1) < 0.0 || 480.0 <= uv(1)) {
                continue;
            }
            // unit lies in [0, 1), so a ratio of 0 gives no outliers and a ratio of 1 makes every
            // observation one.
            const bool is_outlier = unit(engine) < outlier_ratio;
            if (is_outlier) {
                // Outliers move 15 to 40 pixels in a uniformly random direction and get no
                // Gaussian noise on top.
                const double angle = 2.0 * M_PI * unit(engine);
                uv += outlier_offset(engine) * Eigen::Vector2d(std::cos(angle), std::sin(angle));
            } else {
                uv += Eigen::Vector2d(noise(engine), noise(engine));
            }
            // Observations end up grouped by point, with ascending pose index within each group.
            scene.observations.push_back({i, j, uv, is_outlier});
        }
    }
    return scene;
}

}  // namespace testing
}  // namespace kestrel
