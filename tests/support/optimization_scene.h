#ifndef KESTREL_TESTS_SUPPORT_OPTIMIZATION_SCENE_H
#define KESTREL_TESTS_SUPPORT_OPTIMIZATION_SCENE_H

#include <random>
#include <vector>

#include <Eigen/Core>
#include <Eigen/StdVector>

#include "kestrel/util/se3quat.h"

namespace kestrel {
namespace testing {

// A synthetic monocular scene for optimiser tests and benchmarks: cameras on a line looking at
// a cloud of points, with pinhole observations perturbed by Gaussian pixel noise, a share of them
// replaced by gross outliers.
struct optimization_scene {
    struct observation {
        unsigned int pose_idx;
        unsigned int point_idx;
        Eigen::Vector2d measurement;
        bool is_outlier;
    };

    static constexpr double fx = 500.0;
    static constexpr double fy = 500.0;
    static constexpr double cx = 320.0;
    static constexpr double cy = 240.0;

    std::vector<util::se3quat, Eigen::aligned_allocator<util::se3quat>> true_poses_cw;
    std::vector<Eigen::Vector3d, Eigen::aligned_allocator<Eigen::Vector3d>> true_points_w;
    std::vector<observation, Eigen::aligned_allocator<observation>> observations;
};

// Poses `pose_spacing` apart along x with small rotations; points spread over
// [-point_extent_x, point_extent_x] x [-2.1, 2.1] x [4, 8]; every point observed by every pose
// that sees it inside the 640 x 480 image.
optimization_scene make_optimization_scene(unsigned int num_poses, unsigned int num_points,
                                           double pixel_noise, double outlier_ratio,
                                           unsigned int seed, double pose_spacing = 0.3,
                                           double point_extent_x = 3.0);

// Pinhole projection with the scene's intrinsics.
Eigen::Vector2d project_scene_point(const util::se3quat& cam_pose_cw, const Eigen::Vector3d& pos_w);

// A rigid motion drawn with rotation angles and translations of the given magnitudes.
util::se3quat random_perturbation(std::mt19937& engine, double rotation, double translation);

}  // namespace testing
}  // namespace kestrel

#endif  // KESTREL_TESTS_SUPPORT_OPTIMIZATION_SCENE_H
