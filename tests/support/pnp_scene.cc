/*
 * Builds a seeded set of bearing-to-point correspondences for one hard-coded camera pose. Each
 * point is drawn in the camera frame and carried into the world by the inverse pose, and only then
 * is its bearing spoiled, so the world point stays exact. One random engine feeds all the draws in
 * sequence.
 */
#include "tests/support/pnp_scene.h"

#include <random>

#include <Eigen/Geometry>

#include "tests/support/two_view_scene.h"

namespace kestrel {
namespace testing {

pnp_scene make_pnp_scene(const unsigned int num_points, const unsigned int num_outliers,
                         const bool all_around, const double noise_deg, const unsigned int seed) {
    constexpr double deg_to_rad = 0.017453292519943295;
    std::mt19937 engine(seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_real_distribution<double> depth(2.0, 8.0);
    std::normal_distribution<double> noise(0.0, noise_deg * deg_to_rad);
    const auto random_direction = [&] {
        Eigen::Vector3d d;
        // Keeping only draws from the unit ball stops the cube's corners from being favoured, and
        // dropping those shorter than 0.1 keeps the normalisation well conditioned.
        do {
            d = Eigen::Vector3d(unit(engine), unit(engine), unit(engine));
        } while (d.norm() < 0.1 || 1.0 < d.norm());
        return d.normalized();
    };

    pnp_scene scene;
    scene.rot_cw = make_rotation(Eigen::Vector3d(0.3, -1.0, 0.2), 25.0);
    scene.trans_cw = Eigen::Vector3d(0.4, -0.3, 1.5);
    for (unsigned int i = 0; i < num_points; ++i) {
        Eigen::Vector3d dir =
            all_around ? random_direction()
                       : Eigen::Vector3d(0.6 * unit(engine), 0.45 * unit(engine), 1.0).normalized();
        const Eigen::Vector3d pos_c = depth(engine) * dir;
        scene.points_w.push_back(scene.rot_cw.transpose() * (pos_c - scene.trans_cw));
        if (i < num_outliers) {
            dir = random_direction();
        } else if (0.0 < noise_deg) {
            // The axis is perpendicular to the bearing, so the bearing turns by the whole drawn
            // angle; a slanted axis would turn it by less.
            const Eigen::Vector3d axis = dir.cross(random_direction()).normalized();
            dir = Eigen::AngleAxisd(noise(engine), axis) * dir;
        }
        scene.bearings.push_back(dir);
        cv::KeyPoint keypt;
        keypt.octave = 0;
        scene.keypts.push_back(keypt);
    }
    return scene;
}

}  // namespace testing
}  // namespace kestrel
