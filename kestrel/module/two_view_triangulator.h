#ifndef KESTREL_MODULE_TWO_VIEW_TRIANGULATOR_H
#define KESTREL_MODULE_TWO_VIEW_TRIANGULATOR_H

#include <Eigen/Core>

namespace kestrel {
namespace camera {
class base;
}  // namespace camera

namespace data {
class keyframe;
}  // namespace data

namespace module {

// Turns a matched keypoint pair of two keyframes into a world point by linear two-view
// triangulation (the null vector of the 4 x 4 system b x (P X) = 0 of both bearings), or by a
// stereo back-projection where that has the wider parallax, and accepts it only in front of both
// cameras, within the 95 % chi-square reprojection bound of both keypoints and at a distance
// ratio consistent with their pyramid levels. Both poses are taken once, at construction.
class two_view_triangulator {
public:
    two_view_triangulator(data::keyframe* keyfrm_1, data::keyframe* keyfrm_2,
                          float rays_parallax_deg_thr);

    // Two monocular keyframes are triangulated together only from a baseline of this share of
    // the neighbour's median depth on: a shorter one gives no reliable depth.
    static constexpr double min_monocular_baseline_to_depth = 0.02;

    // True when the pair (idx_1 of keyframe 1, idx_2 of keyframe 2) gives an acceptable point,
    // which is then written to `pos_w`. Indices out of range raise std::out_of_range.
    bool triangulate(unsigned int idx_1, unsigned int idx_2, Eigen::Vector3d& pos_w) const;

    // The world point seen along both bearings from the world-to-camera poses.
    static Eigen::Vector3d triangulate_bearings(const Eigen::Vector3d& bearing_1,
                                                const Eigen::Vector3d& bearing_2,
                                                const Eigen::Matrix4d& cam_pose_1,
                                                const Eigen::Matrix4d& cam_pose_2);

    // z > 0 in the camera (always true for equirectangular cameras, which see all around).
    static bool check_depth_is_positive(const Eigen::Vector3d& pos_w, const Eigen::Matrix3d& rot_cw,
                                        const Eigen::Vector3d& trans_cw,
                                        const camera::base* camera);

    // Whether the squared reprojection error is within sigma^2 x 5.99146 (monocular) or, with
    // the right-image x included, sigma^2 x 7.81473 (stereo).
    static bool check_reprojection_error(const Eigen::Vector3d& pos_w,
                                         const Eigen::Matrix3d& rot_cw,
                                         const Eigen::Vector3d& trans_cw,
                                         const camera::base* camera, const Eigen::Vector2f& keypt,
                                         float x_right, float sigma_sq, bool is_stereo);

private:
    data::keyframe* const keyfrm_1_;
    data::keyframe* const keyfrm_2_;

    const Eigen::Matrix3d rot_1w_;
    const Eigen::Matrix3d rot_w1_;
    const Eigen::Vector3d trans_1w_;
    const Eigen::Matrix4d cam_pose_1w_;
    const Eigen::Vector3d cam_center_1_;
    const camera::base* const camera_1_;

    const Eigen::Matrix3d rot_2w_;
    const Eigen::Matrix3d rot_w2_;
    const Eigen::Vector3d trans_2w_;
    const Eigen::Matrix4d cam_pose_2w_;
    const Eigen::Vector3d cam_center_2_;
    const camera::base* const camera_2_;

    const float ratio_factor_;
    const float cos_rays_parallax_thr_;
};

}  // namespace module
}  // namespace kestrel

#endif  // KESTREL_MODULE_TWO_VIEW_TRIANGULATOR_H
