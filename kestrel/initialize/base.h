#ifndef KESTREL_INITIALIZE_BASE_H
#define KESTREL_INITIALIZE_BASE_H

#include <utility>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core/types.hpp>

#include "kestrel/camera/base.h"

namespace kestrel {
namespace data {
class frame;
}

namespace initialize {

// The midpoint of the shortest segment between the ray along `bearing_1` from the reference
// camera and the ray along `bearing_2` from the current camera (x_cur = R x_ref + t), in the
// reference frame: the least-squares solution of lambda_1 b1 = c2 + lambda_2 R^T b2. Parallel
// rays give a non-finite point.
Eigen::Vector3d triangulate_midpoint(const Eigen::Vector3d& bearing_1,
                                     const Eigen::Vector3d& bearing_2,
                                     const Eigen::Matrix3d& rot_ref_to_cur,
                                     const Eigen::Vector3d& trans_ref_to_cur);

// A two-view map initialiser: given the matches of a reference frame and a current frame, finds
// the motion reference -> current and triangulates the matches, choosing among the motion
// candidates of a two-view model the one that triangulates most points, provided it is unique,
// triangulates enough points and has enough parallax.
class base {
public:
    base(const data::frame& ref_frm, unsigned int num_ransac_iters,
         unsigned int min_num_triangulated, float parallax_deg_thr, float reproj_err_thr);

    virtual ~base() = default;

    // `ref_matches_with_cur[i]` is the index of the current keypoint matched with reference
    // keypoint i, or -1. True when a motion was accepted.
    virtual bool initialize(const data::frame& cur_frm,
                            const std::vector<int>& ref_matches_with_cur) = 0;

    Eigen::Matrix3d get_relative_rotation() const { return rot_ref_to_cur_; }
    Eigen::Vector3d get_relative_translation() const { return trans_ref_to_cur_; }
    // One entry per reference keypoint, in the reference camera frame.
    std::vector<Eigen::Vector3d> get_triangulated_points() const { return triangulated_pts_; }
    std::vector<bool> get_triangulated_flags() const { return is_triangulated_; }

protected:
    // The common preparation: the current camera, keypoints and bearings, and the match pairs.
    void set_current_frame(const data::frame& cur_frm,
                           const std::vector<int>& ref_matches_with_cur);

    // Accepts the candidate that triangulates most inlier matches when it triangulates at least
    // the minimum, no other candidate comes within 80 % of it, and its parallax reaches the
    // threshold; stores its motion and points.
    bool select_best_candidate(const std::vector<Eigen::Matrix3d>& init_rots,
                               const std::vector<Eigen::Vector3d>& init_transes,
                               const std::vector<bool>& is_inlier_match, bool depth_is_positive);

    // The number of inlier matches that triangulate in front of both cameras (when
    // `depth_is_positive`) and reproject within the error threshold in both images; writes the
    // points with enough parallax and the parallax (degrees) of the 51st-largest angle.
    unsigned int count_valid_triangulations(const Eigen::Matrix3d& rot_ref_to_cur,
                                            const Eigen::Vector3d& trans_ref_to_cur,
                                            const std::vector<bool>& is_inlier_match,
                                            bool depth_is_positive,
                                            std::vector<Eigen::Vector3d>& triangulated_pts,
                                            std::vector<bool>& is_triangulated,
                                            float& parallax_deg) const;

    camera::base* const ref_camera_;
    const std::vector<cv::KeyPoint> ref_undist_keypts_;
    const camera::eigen_alloc_vector_3d ref_bearings_;

    camera::base* cur_camera_ = nullptr;
    std::vector<cv::KeyPoint> cur_undist_keypts_;
    camera::eigen_alloc_vector_3d cur_bearings_;
    std::vector<std::pair<int, int>> ref_cur_matches_;

    const unsigned int num_ransac_iters_;
    const unsigned int min_num_triangulated_;
    const float parallax_deg_thr_;
    const float reproj_err_thr_;

    Eigen::Matrix3d rot_ref_to_cur_ = Eigen::Matrix3d::Identity();
    Eigen::Vector3d trans_ref_to_cur_ = Eigen::Vector3d::Zero();
    std::vector<Eigen::Vector3d> triangulated_pts_;
    std::vector<bool> is_triangulated_;
};

}  // namespace initialize
}  // namespace kestrel

#endif  // KESTREL_INITIALIZE_BASE_H
