/*
 * Fits one similarity between two keyframes' camera frames from the world positions of their
 * matched landmarks. The usable pairs are moved into the two camera frames, packed side by side,
 * aligned in closed form and split into scale, rotation and translation.
 */
#include "kestrel/solve/landmark_position_fit.h"

#include <algorithm>

#include <Eigen/Geometry>

#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"

namespace kestrel {
namespace solve {

util::sim3 fit_similarity_to_landmark_positions(
    const data::keyframe* keyfrm_1, const data::keyframe* keyfrm_2,
    const std::vector<data::landmark*>& matched_lms_in_keyfrm_2, const bool fix_scale) {
    const std::vector<data::landmark*> lms_1 = keyfrm_1->get_landmarks();
    const Eigen::Matrix4d cam_pose_1w = keyfrm_1->get_cam_pose();
    const Eigen::Matrix4d cam_pose_2w = keyfrm_2->get_cam_pose();
    // The two lists can differ in length; the shorter one bounds the loop so that each index is
    // valid in both.
    const size_t num_matches = std::min(lms_1.size(), matched_lms_in_keyfrm_2.size());

    Eigen::Matrix3Xd pts_1(3, num_matches);
    Eigen::Matrix3Xd pts_2(3, num_matches);
    Eigen::Index num_pairs = 0;
    for (size_t idx = 0; idx < num_matches; ++idx) {
        const data::landmark* lm_1 = lms_1[idx];
        const data::landmark* lm_2 = matched_lms_in_keyfrm_2[idx];
        if (!lm_1 || !lm_2 || lm_1->will_be_erased() || lm_2->will_be_erased()) {
            continue;
        }
        pts_1.col(num_pairs) = cam_pose_1w.topLeftCorner<3, 3>() * lm_1->get_pos_in_world() +
                               cam_pose_1w.topRightCorner<3, 1>();
        pts_2.col(num_pairs) = cam_pose_2w.topLeftCorner<3, 3>() * lm_2->get_pos_in_world() +
                               cam_pose_2w.topRightCorner<3, 1>();
        // Advances only for a kept pair, so the pairs fill the leading columns: of four matches
        // with the second skipped, columns 0 to 2 are used.
        ++num_pairs;
    }
    if (num_pairs < 3) {
        return util::sim3(Eigen::Quaterniond::Identity(), Eigen::Vector3d::Zero(), 1.0);
    }

    // [s R t; 0 1] with pts_1 ~ s R pts_2 + t.
    const Eigen::Matrix4d transform =
        Eigen::umeyama(pts_2.leftCols(num_pairs), pts_1.leftCols(num_pairs), !fix_scale);
    // A rotation's columns have unit length, so any column of s R has norm s: (0, 2, 0) gives 2.
    // Dividing by it leaves the pure rotation that the quaternion needs.
    const double scale = transform.topLeftCorner<3, 3>().col(0).norm();
    const Eigen::Matrix3d rotation = transform.topLeftCorner<3, 3>() / scale;
    return util::sim3(Eigen::Quaterniond(rotation), transform.topRightCorner<3, 1>(), scale);
}

}  // namespace solve
}  // namespace kestrel
