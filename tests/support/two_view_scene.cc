/*
 * Generates matched keypoints and bearings for two views of random 3D points with a known relative
 * motion. For each pair it draws a point in the first camera's coordinates, moves it into the
 * second camera, observes it in both views, optionally adds noise and sometimes replaces the
 * second observation with a wrong one. Points come from all directions around the camera, or from
 * pinhole rays cut at a random depth or by a sloped plane. The output lists are parallel: one
 * index means the same pair in each.
 */
#include "tests/support/two_view_scene.h"

#include <cmath>
#include <random>

#include <Eigen/Geometry>

#include "kestrel/camera/equirectangular.h"

namespace kestrel {
namespace testing {

Eigen::Matrix3d scene_camera_matrix() {
    Eigen::Matrix3d K;
    K << 500.0, 0.0, 320.0, 0.0, 500.0, 240.0, 0.0, 0.0, 1.0;
    return K;
}

Eigen::Matrix3d make_rotation(const Eigen::Vector3d& axis, const double angle_deg) {
    return Eigen::AngleAxisd(angle_deg * M_PI / 180.0, axis.normalized()).toRotationMatrix();
}

namespace {

// Returns false both for points not in front of the camera, leaving pt untouched, and for points
// outside the image. The borders themselves count as outside.
bool project(const Eigen::Matrix3d& K, const Eigen::Vector3d& pos, Eigen::Vector2d& pt) {
    if (pos(2) <= 0.0) {
        return false;
    }
    // With the matrix above, the point (0.5, 0, 2) lands at x = 500 * 0.5 / 2 + 320 = 445 and y =
    // 240.
    pt = (K * pos / pos(2)).head<2>();
    return 0.0 < pt(0) && pt(0) < scene_cols && 0.0 < pt(1) && pt(1) < scene_rows;
}

Eigen::Vector3d pinhole_bearing(const Eigen::Matrix3d& K, const Eigen::Vector2d& pt) {
    return (K.inverse() * pt.homogeneous()).normalized();
}

cv::KeyPoint make_keypoint(const Eigen::Vector2d& pt) {
    return cv::KeyPoint(static_cast<float>(pt(0)), static_cast<float>(pt(1)), 31.0f, 0.0f);
}

}  // namespace

two_view_scene make_two_view_scene(const scene_options& options) {
    // Every random value comes from this one engine, so adding, removing or reordering a draw
    // changes all the points that follow for the same seed.
    std::mt19937 engine(options.seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // A normal distribution needs a positive deviation, hence the 1.0 when noise is off. It is
    // still drawn from in that case, for the random directions of omnidirectional outliers.
    std::normal_distribution<double> noise(0.0,
                                           options.pixel_noise > 0.0 ? options.pixel_noise : 1.0);
    const Eigen::Matrix3d K = scene_camera_matrix();

    const camera::equirectangular panorama("panorama", camera::color_order::Gray, 1280, 640, 30.0);

    two_view_scene scene;
    scene.rot_21 = options.rot_21;
    scene.trans_21 = options.trans_21;

    // Counts accepted pairs, not attempts. In the pinhole case the motion and depths must leave
    // some points visible in both views, or the loop cannot finish.
    while (scene.points_1.size() < options.num_points) {
        Eigen::Vector3d pos_1;
        if (options.omnidirectional) {
            // A uniform direction on the sphere at a random distance.
            const double z = 2.0 * unit(engine) - 1.0;
            const double phi = 2.0 * M_PI * unit(engine);
            const double r = std::sqrt(1.0 - z * z);
            const double dist =
                options.min_depth + (options.max_depth - options.min_depth) * unit(engine);
            pos_1 = dist * Eigen::Vector3d(r * std::cos(phi), r * std::sin(phi), z);
        } else {
            const double u = scene_cols * unit(engine);
            const double v = scene_rows * unit(engine);
            const Eigen::Vector3d ray = K.inverse() * Eigen::Vector3d(u, v, 1.0);
            double depth;
            if (options.planar) {
                // Intersect the ray with z = d + s x: depth z with x = ray.x * z.
                depth = options.plane_depth / (1.0 - options.plane_slope * ray(0));
            } else {
                depth = options.min_depth + (options.max_depth - options.min_depth) * unit(engine);
            }
            pos_1 = ray * depth;
        }
        const Eigen::Vector3d pos_2 = options.rot_21 * pos_1 + options.trans_21;

        cv::KeyPoint keypt_1;
        cv::KeyPoint keypt_2;
        Eigen::Vector3d bearing_1;
        Eigen::Vector3d bearing_2;
        if (options.omnidirectional) {
            bearing_1 = pos_1.normalized();
            bearing_2 = pos_2.normalized();
            if (options.pixel_noise > 0.0) {
                // Pixel noise of a 500-pixel focal length, as an angle.
                const double scale = options.pixel_noise / 500.0;
                bearing_1 = (bearing_1 +
                             scale * Eigen::Vector3d(noise(engine), noise(engine), noise(engine)))
                                .normalized();
                bearing_2 = (bearing_2 +
                             scale * Eigen::Vector3d(noise(engine), noise(engine), noise(engine)))
                                .normalized();
            }
        } else {
            Eigen::Vector2d pt_1;
            Eigen::Vector2d pt_2;
            // Both views must see the true point, otherwise the pair is dropped and a new one
            // drawn. Noise is added only afterwards, so a noisy keypoint may fall slightly outside
            // the image.
            if (!project(K, pos_1, pt_1) || !project(K, pos_2, pt_2)) {
                continue;
            }
            if (options.pixel_noise > 0.0) {
                pt_1 += Eigen::Vector2d(noise(engine), noise(engine));
                pt_2 += Eigen::Vector2d(noise(engine), noise(engine));
            }
            keypt_1 = make_keypoint(pt_1);
            keypt_2 = make_keypoint(pt_2);
            // Computed from the noisy pixel, so that keypoint and bearing describe the same
            // observation.
            bearing_1 = pinhole_bearing(K, pt_1);
            bearing_2 = pinhole_bearing(K, pt_2);
        }

        // The draw is never below 0, so a ratio of 0 gives no outliers. The ratio is a probability
        // for each pair, not an exact share of the total.
        const bool is_outlier = unit(engine) < options.outlier_ratio;
        if (is_outlier) {
            // A wrong partner: a random pixel, or a random direction.
            if (options.omnidirectional) {
                // Three independent normal values, normalised, give a direction with no preferred
                // axis, whatever their deviation.
                bearing_2 =
                    Eigen::Vector3d(noise(engine), noise(engine), noise(engine)).normalized();
            } else {
                const Eigen::Vector2d pt_2(scene_cols * unit(engine), scene_rows * unit(engine));
                keypt_2 = make_keypoint(pt_2);
                bearing_2 = pinhole_bearing(K, pt_2);
            }
        }

        // Done last, so that the keypoints follow the final bearings, including noise and outlier
        // replacement.
        if (options.omnidirectional) {
            keypt_1 = panorama.convert_bearing_to_keypoint(bearing_1);
            keypt_2 = panorama.convert_bearing_to_keypoint(bearing_2);
        }

        // Taken before the lists grow, so it is the position this pair is about to fill. Outliers
        // are also matched index to index and can be told apart only by is_outlier.
        const auto index = static_cast<int>(scene.points_1.size());
        scene.points_1.push_back(pos_1);
        scene.keypts_1.push_back(keypt_1);
        scene.keypts_2.push_back(keypt_2);
        scene.bearings_1.push_back(bearing_1);
        scene.bearings_2.push_back(bearing_2);
        scene.is_outlier.push_back(is_outlier);
        scene.matches_12.emplace_back(index, index);
    }
    return scene;
}

}  // namespace testing
}  // namespace kestrel
