/*
 * Converts between Eigen matrices and the pose types, and splits a descriptor matrix into rows.
 * The conversions are stateless, and sim3 and se3quat build their own matrices.
 */
#include "kestrel/util/converter.h"

namespace kestrel {
namespace util {

std::vector<cv::Mat> to_descriptor_rows(const cv::Mat& descriptors) {
    std::vector<cv::Mat> rows;
    rows.reserve(descriptors.rows);
    for (int i = 0; i < descriptors.rows; ++i) {
        rows.push_back(descriptors.row(i));
    }
    return rows;
}

Eigen::Matrix4d to_pose_matrix(const Eigen::Matrix3d& rot, const Eigen::Vector3d& trans) {
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose.block<3, 3>(0, 0) = rot;
    pose.block<3, 1>(0, 3) = trans;
    return pose;
}

Eigen::Matrix4d sim3_to_matrix(const sim3& sim) { return sim.to_homogeneous_matrix(); }

Eigen::Matrix4d se3_to_matrix(const se3quat& pose) { return pose.to_homogeneous_matrix(); }

// The upper-left block must be a pure rotation: a scale, as in the result of sim3_to_matrix, is
// not divided out.
se3quat matrix_to_se3(const Eigen::Matrix4d& pose) {
    const Eigen::Matrix3d rot = pose.block<3, 3>(0, 0);
    const Eigen::Vector3d trans = pose.block<3, 1>(0, 3);
    return se3quat(rot, trans);
}

}  // namespace util
}  // namespace kestrel
