/*
 * Checks the conversions between OpenCV descriptor matrices and row lists, and between 4 x 4
 * matrices and the SE3 and Sim3 types. Poses are built from a known rotation and translation,
 * converted there and back, and compared with the inputs.
 */
#include "kestrel/util/converter.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace kestrel {
namespace util {
namespace {

TEST(converter, descriptor_rows_share_the_matrix_data) {
    EXPECT_TRUE(to_descriptor_rows(cv::Mat()).empty());

    cv::Mat descriptors(3, 32, CV_8U);
    cv::randu(descriptors, 0, 256);
    const auto rows = to_descriptor_rows(descriptors);
    ASSERT_EQ(rows.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        // Equal pointers show that a row is a view and not a copy, so a write through it would
        // change the matrix.
        EXPECT_EQ(rows[i].data, descriptors.ptr(i));
        EXPECT_EQ(rows[i].cols, 32);
        EXPECT_EQ(rows[i].rows, 1);
    }
}

TEST(converter, pose_matrix_round_trips_through_se3) {
    const Eigen::Matrix3d rot =
        Eigen::AngleAxisd(0.8, Eigen::Vector3d(1, -2, 0.5).normalized()).toRotationMatrix();
    const Eigen::Vector3d trans(0.1, -3.0, 2.5);
    const Eigen::Matrix4d pose = to_pose_matrix(rot, trans);
    const Eigen::Matrix3d upper_left = pose.block<3, 3>(0, 0);
    EXPECT_TRUE(upper_left.isApprox(rot));
    EXPECT_EQ(Eigen::Vector3d(pose.block<3, 1>(0, 3)), trans);
    EXPECT_EQ(pose.row(3), Eigen::RowVector4d(0, 0, 0, 1));

    const se3quat se3 = matrix_to_se3(pose);
    // A quaternion and its negative describe the same rotation, so either sign is accepted.
    EXPECT_TRUE(se3.rotation().isApprox(Eigen::Quaterniond(rot), 1e-15) ||
                se3.rotation().coeffs().isApprox(-Eigen::Quaterniond(rot).coeffs(), 1e-15));
    EXPECT_EQ(se3.translation(), trans);
    EXPECT_TRUE(se3_to_matrix(se3).isApprox(pose, 1e-15));

    // The last row does not take part.
    Eigen::Matrix4d garbage_row = pose;
    // The result is compared with the clean pose, so the last row must come back as 0 0 0 1.
    garbage_row.row(3) << 5, 6, 7, 8;
    EXPECT_TRUE(se3_to_matrix(matrix_to_se3(garbage_row)).isApprox(pose, 1e-15));
}

TEST(converter, sim3_matrix_scales_the_rotation_only) {
    const Eigen::Quaterniond q(Eigen::AngleAxisd(1.1, Eigen::Vector3d::UnitZ()));
    const Eigen::Vector3d t(1.0, 2.0, -1.0);
    const Eigen::Matrix4d m = sim3_to_matrix(sim3(q, t, 2.5));
    const Eigen::Matrix3d upper_left = m.block<3, 3>(0, 0);
    // A point x maps to s R x + t, so the translation stays unscaled: (1, 0, 0) goes to about
    // (2.13, 4.23, -1).
    EXPECT_TRUE(upper_left.isApprox(2.5 * q.toRotationMatrix(), 1e-15));
    EXPECT_EQ(Eigen::Vector3d(m.block<3, 1>(0, 3)), t);
    EXPECT_EQ(m.row(3), Eigen::RowVector4d(0, 0, 0, 1));
}

}  // namespace
}  // namespace util
}  // namespace kestrel
