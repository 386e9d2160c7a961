#include "tests/support/synthetic_frame.h"

#include <gtest/gtest.h>

#include "kestrel/feature/orb_params.h"

namespace kestrel {
namespace testing {
namespace {

// A frame of the synthetic scene carries the true pose, and the points of its keypoints lie on
// the scene's surfaces where the renderer says they are.
TEST(SyntheticFrame, KeypointPointsLieOnTheSceneSurfaces) {
    const auto& scene = synthetic_scene::shared();
    const auto camera = make_synthetic_camera(scene);
    feature::orb_params params;
    params.max_num_keypoints = 1000;
    feature::orb_extractor extractor(params);
    const Eigen::Matrix4d cam_to_world = scene.path(tools::path_kind::forward)[120];
    const auto synthetic = make_synthetic_frame(scene, cam_to_world, 4.0, extractor, *camera);

    EXPECT_TRUE(synthetic.frame.pose_is_valid);
    EXPECT_TRUE(synthetic.frame.pose_cw.isApprox(to_cam_pose(cam_to_world)));
    EXPECT_DOUBLE_EQ(synthetic.frame.timestamp, 4.0);
    ASSERT_GT(synthetic.frame.keypts.size(), 800u);

    const Eigen::Vector3d centre = cam_to_world.block<3, 1>(0, 3);
    std::size_t with_point = 0;
    for (std::size_t k = 0; k < synthetic.has_point.size(); ++k) {
        if (!synthetic.has_point[k]) {
            continue;
        }
        ++with_point;
        const Eigen::Vector3d towards = synthetic.keypoint_points[k] - centre;
        tools::ray_hit hit;
        ASSERT_TRUE(scene.world().cast_ray(centre, towards.normalized(), hit));
        EXPECT_NEAR(hit.distance, towards.norm(), 1e-3 * towards.norm()) << k;
    }
    EXPECT_GT(with_point, 8 * synthetic.has_point.size() / 10);
}

}  // namespace
}  // namespace testing
}  // namespace kestrel
