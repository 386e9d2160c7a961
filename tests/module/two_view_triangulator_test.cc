#include "kestrel/module/two_view_triangulator.h"

#include <cmath>

#include <gtest/gtest.h>

#include "tests/support/local_map_scene.h"

namespace kestrel {
namespace module {
namespace {

// Two keyframes 20 cm apart on the sideways path (about 4 degrees of parallax at the wall)
// seeing the same points at their exact projections.
class two_view_triangulator_test : public ::testing::Test {
protected:
    void SetUp() override {
        map.sample_points(map.sideways_pose(10), 200, 3);
        keyfrm_1 = map.add_keyframe(map.sideways_pose(0));
        keyfrm_2 = map.add_keyframe(map.sideways_pose(20));
    }

    testing::local_map_scene map;
    data::keyframe* keyfrm_1 = nullptr;
    data::keyframe* keyfrm_2 = nullptr;
};

TEST_F(two_view_triangulator_test, creates_points_at_their_true_positions) {
    const two_view_triangulator triangulator(keyfrm_1, keyfrm_2, 1.0f);
    unsigned int num_pairs = 0;
    unsigned int num_triangulated = 0;
    for (std::size_t point = 0; point < map.points.size(); ++point) {
        const int idx_1 = map.keypoint_of(keyfrm_1, point);
        const int idx_2 = map.keypoint_of(keyfrm_2, point);
        if (idx_1 < 0 || idx_2 < 0) {
            continue;
        }
        ++num_pairs;
        Eigen::Vector3d pos_w;
        if (triangulator.triangulate(idx_1, idx_2, pos_w)) {
            ++num_triangulated;
            // Keypoints are exact to float precision: millimetres at a few metres.
            EXPECT_LT((pos_w - map.points[point]).norm(), 5e-3) << point;
        }
    }
    ASSERT_GT(num_pairs, 150u);
    EXPECT_EQ(num_triangulated, num_pairs);
}

TEST_F(two_view_triangulator_test, rejects_low_parallax_behind_camera_and_wrong_scale_pairs) {
    // Two views a centimetre apart: well under a degree of parallax.
    auto* close_keyfrm = map.add_keyframe(map.sideways_pose(1));
    const two_view_triangulator low_parallax(keyfrm_1, close_keyfrm, 1.0f);
    // The second view with its keypoints five pyramid levels coarser.
    auto* coarse_keyfrm = map.add_keyframe(map.sideways_pose(20), 5);
    const two_view_triangulator wrong_scale(keyfrm_1, coarse_keyfrm, 1.0f);

    // The second view seeing each point along a ray turned a little further away from the first
    // camera than the true one: the two rays are 5 degrees apart but meet behind both cameras.
    const Eigen::Vector3d center_1 = keyfrm_1->get_cam_center();
    const Eigen::Vector3d baseline = keyfrm_2->get_cam_center() - center_1;
    std::vector<cv::KeyPoint> diverging_keypts;
    std::vector<std::size_t> diverging_points;
    for (std::size_t point = 0; point < map.points.size(); ++point) {
        const double depth =
            (keyfrm_1->get_rotation() * map.points[point] + keyfrm_1->get_translation())(2);
        const Eigen::Vector3d shifted =
            map.points[point] + baseline + 0.1 * depth * baseline.normalized();
        Eigen::Vector2d reproj;
        float x_right = 0.0f;
        if (map.camera->reproject_to_image(keyfrm_2->get_rotation(), keyfrm_2->get_translation(),
                                           shifted, reproj, x_right)) {
            diverging_keypts.emplace_back(static_cast<float>(reproj(0)),
                                          static_cast<float>(reproj(1)), 31.0f);
            diverging_points.push_back(point);
        }
    }
    auto* diverging_keyfrm =
        map.add_keyframe(map.sideways_pose(20), diverging_keypts, diverging_points);
    const two_view_triangulator behind(keyfrm_1, diverging_keyfrm, 1.0f);

    unsigned int num_checked = 0;
    for (std::size_t point = 0; point < map.points.size(); ++point) {
        const int idx_1 = map.keypoint_of(keyfrm_1, point);
        const int idx_close = map.keypoint_of(close_keyfrm, point);
        const int idx_coarse = map.keypoint_of(coarse_keyfrm, point);
        const int idx_diverging = map.keypoint_of(diverging_keyfrm, point);
        if (idx_1 < 0 || idx_close < 0 || idx_coarse < 0 || idx_diverging < 0) {
            continue;
        }
        ++num_checked;
        Eigen::Vector3d pos_w;
        EXPECT_FALSE(low_parallax.triangulate(idx_1, idx_close, pos_w)) << point;
        EXPECT_FALSE(wrong_scale.triangulate(idx_1, idx_coarse, pos_w)) << point;
        EXPECT_FALSE(behind.triangulate(idx_1, idx_diverging, pos_w)) << point;

        // The rays pass the parallax test; it is the depth that fails.
        const Eigen::Vector3d ray_1 =
            keyfrm_1->get_rotation().transpose() * keyfrm_1->bearings.at(idx_1);
        const Eigen::Vector3d ray_2 = diverging_keyfrm->get_rotation().transpose() *
                                      diverging_keyfrm->bearings.at(idx_diverging);
        EXPECT_LT(ray_1.dot(ray_2), std::cos(M_PI / 180.0));
        const Eigen::Vector3d met = two_view_triangulator::triangulate_bearings(
            keyfrm_1->bearings.at(idx_1), diverging_keyfrm->bearings.at(idx_diverging),
            keyfrm_1->get_cam_pose(), diverging_keyfrm->get_cam_pose());
        EXPECT_FALSE(two_view_triangulator::check_depth_is_positive(
            met, keyfrm_1->get_rotation(), keyfrm_1->get_translation(), keyfrm_1->camera));
    }
    EXPECT_GT(num_checked, 100u);
}

TEST(two_view_triangulator, linear_triangulation_recovers_the_point) {
    Eigen::Matrix4d pose_1 = Eigen::Matrix4d::Identity();
    Eigen::Matrix4d pose_2 = Eigen::Matrix4d::Identity();
    pose_2(0, 3) = -1.0;
    const Eigen::Vector3d pos_w(0.3, -0.2, 5.0);
    const Eigen::Vector3d bearing_1 = pos_w.normalized();
    const Eigen::Vector3d bearing_2 = (pos_w + Eigen::Vector3d(-1.0, 0.0, 0.0)).normalized();
    const Eigen::Vector3d result =
        two_view_triangulator::triangulate_bearings(bearing_1, bearing_2, pose_1, pose_2);
    EXPECT_LT((result - pos_w).norm(), 1e-9);
}

}  // namespace
}  // namespace module
}  // namespace kestrel
