/*
 * Turns a pair of matched keypoints from two keyframes into a world point, or rejects the pair.
 * The constructor gathers the poses and derives the thresholds once, and triangulate then handles
 * one pair per call. It takes the point either from the two rays or from one keyframe's stereo
 * depth, depending on which parallax is wider, and then checks depth, reprojection error and scale
 * in both views. Later checks rely on earlier ones having passed, and the output is written only
 * when all of them have.
 */
#include "kestrel/module/two_view_triangulator.h"

#include <algorithm>
#include <cmath>

#include <Eigen/SVD>

#include "kestrel/camera/base.h"
#include "kestrel/data/keyframe.h"

namespace kestrel {
namespace module {

namespace {

// cos(2 atan2(b / 2, depth)): the parallax a stereo keypoint carries, 2.0 without stereo.
double stereo_parallax_cosine(const data::keyframe* keyfrm, const unsigned int idx,
                              const bool is_stereo) {
    if (!is_stereo) {
        // Larger than any cosine, so a keypoint without stereo loses each comparison for the wider
        // parallax.
        return 2.0;
    }
    // Half the baseline over the depth gives half the angle. A baseline of 0.2 at depth 2 gives 2
    // * atan(0.05), about 5.7 degrees, with cosine 0.995.
    return std::cos(2.0 * std::atan2(0.5 * keyfrm->camera->true_baseline,
                                     static_cast<double>(keyfrm->depths.at(idx))));
}

}  // namespace

// The parallax threshold is stored as a cosine so that it compares directly with the dot product
// of two rays: 1 degree becomes about 0.99985. Scale factors of 1.2 in both keyframes give a ratio
// factor of 2.4.
two_view_triangulator::two_view_triangulator(data::keyframe* keyfrm_1, data::keyframe* keyfrm_2,
                                             const float rays_parallax_deg_thr)
    : keyfrm_1_(keyfrm_1),
      keyfrm_2_(keyfrm_2),
      rot_1w_(keyfrm_1->get_rotation()),
      rot_w1_(rot_1w_.transpose()),
      trans_1w_(keyfrm_1->get_translation()),
      cam_pose_1w_(keyfrm_1->get_cam_pose()),
      cam_center_1_(keyfrm_1->get_cam_center()),
      camera_1_(keyfrm_1->camera),
      rot_2w_(keyfrm_2->get_rotation()),
      rot_w2_(rot_2w_.transpose()),
      trans_2w_(keyfrm_2->get_translation()),
      cam_pose_2w_(keyfrm_2->get_cam_pose()),
      cam_center_2_(keyfrm_2->get_cam_center()),
      camera_2_(keyfrm_2->camera),
      ratio_factor_(2.0f * std::max(keyfrm_1->scale_factor, keyfrm_2->scale_factor)),
      cos_rays_parallax_thr_(
          static_cast<float>(std::cos(static_cast<double>(rays_parallax_deg_thr) * M_PI / 180.0))) {
}

bool two_view_triangulator::triangulate(const unsigned int idx_1, const unsigned int idx_2,
                                        Eigen::Vector3d& pos_w) const {
    const auto& keypt_1 = keyfrm_1_->undist_keypoints.at(idx_1);
    const float x_right_1 = keyfrm_1_->stereo_x_right.at(idx_1);
    const Eigen::Vector3d& bearing_1 = keyfrm_1_->bearings.at(idx_1);
    // A negative right-image coordinate marks a keypoint without stereo; 0 still counts as stereo.
    const bool is_stereo_1 = 0.0f <= x_right_1;

    const auto& keypt_2 = keyfrm_2_->undist_keypoints.at(idx_2);
    const float x_right_2 = keyfrm_2_->stereo_x_right.at(idx_2);
    const Eigen::Vector3d& bearing_2 = keyfrm_2_->bearings.at(idx_2);
    const bool is_stereo_2 = 0.0f <= x_right_2;

    // The angle between the two rays in the world (unit bearings).
    const Eigen::Vector3d ray_1 = rot_w1_ * bearing_1;
    const Eigen::Vector3d ray_2 = rot_w2_ * bearing_2;
    // A smaller cosine means a wider angle, so the parallax comparisons below read in reverse:
    // 0.990 is wider than 0.999.
    const double cos_rays_parallax = ray_1.dot(ray_2);

    const double cos_stereo_parallax_1 = stereo_parallax_cosine(keyfrm_1_, idx_1, is_stereo_1);
    const double cos_stereo_parallax_2 = stereo_parallax_cosine(keyfrm_2_, idx_2, is_stereo_2);

    Eigen::Vector3d pos_w_candidate;
    if (is_stereo_1 || is_stereo_2) {
        // The wider of the rays' and the stereo parallaxes decides where the point comes from.
        const double cos_stereo_parallax = std::min(cos_stereo_parallax_1, cos_stereo_parallax_2);
        // The lower bound excludes rays 90 degrees or more apart. With a stereo cosine of 0.995, a
        // ray cosine of 0.990 uses both views, while 0.999 falls through to stereo depth. The
        // constructor's threshold plays no part in this branch.
        if (0.0 < cos_rays_parallax && cos_rays_parallax < cos_stereo_parallax) {
            pos_w_candidate =
                triangulate_bearings(bearing_1, bearing_2, cam_pose_1w_, cam_pose_2w_);
        } else if (is_stereo_1 && cos_stereo_parallax_1 < cos_stereo_parallax_2) {
            pos_w_candidate = keyfrm_1_->triangulate_stereo(idx_1);
        } else if (is_stereo_2 && cos_stereo_parallax_2 < cos_stereo_parallax_1) {
            pos_w_candidate = keyfrm_2_->triangulate_stereo(idx_2);
        } else {
            return false;
        }
    } else {
        // Without stereo the rays are the sole source of depth, and nearly parallel rays barely
        // constrain it. The negated form also rejects a NaN cosine, for which both comparisons are
        // false.
        if (!(0.0 < cos_rays_parallax &&
              cos_rays_parallax < static_cast<double>(cos_rays_parallax_thr_))) {
            return false;
        }
        pos_w_candidate = triangulate_bearings(bearing_1, bearing_2, cam_pose_1w_, cam_pose_2w_);
    }

    if (!check_depth_is_positive(pos_w_candidate, rot_1w_, trans_1w_, camera_1_) ||
        !check_depth_is_positive(pos_w_candidate, rot_2w_, trans_2w_, camera_2_)) {
        return false;
    }

    // The pyramid level at which each keypoint was found selects its variance, so the pixel
    // tolerance differs by level.
    const float sigma_sq_1 = keyfrm_1_->level_sigma_sq.at(keypt_1.octave);
    const float sigma_sq_2 = keyfrm_2_->level_sigma_sq.at(keypt_2.octave);
    if (!check_reprojection_error(pos_w_candidate, rot_1w_, trans_1w_, camera_1_,
                                  Eigen::Vector2f(keypt_1.pt.x, keypt_1.pt.y), x_right_1,
                                  sigma_sq_1, is_stereo_1) ||
        !check_reprojection_error(pos_w_candidate, rot_2w_, trans_2w_, camera_2_,
                                  Eigen::Vector2f(keypt_2.pt.x, keypt_2.pt.y), x_right_2,
                                  sigma_sq_2, is_stereo_2)) {
        return false;
    }

    // The distances from both cameras must agree with the keypoints' pyramid levels: a point
    // twice as far from camera 2 should be seen there about one scale level coarser.
    const double dist_1 = (pos_w_candidate - cam_center_1_).norm();
    const double dist_2 = (pos_w_candidate - cam_center_2_).norm();
    // A point lying on a camera centre would cause a division by zero in the ratios below.
    if (dist_1 == 0.0 || dist_2 == 0.0) {
        return false;
    }
    const double ratio_dists = dist_2 / dist_1;
    const float ratio_octave =
        keyfrm_1_->scale_factors.at(keypt_1.octave) / keyfrm_2_->scale_factors.at(keypt_2.octave);
    const auto ratio_factor = static_cast<double>(ratio_factor_);
    // Tests the mismatch in both directions. With a factor of 2.4 and equal octave scales, a
    // distance ratio of 2 passes and 3 fails, as does 1/3.
    if (!(ratio_octave / ratio_dists < ratio_factor && ratio_dists / ratio_octave < ratio_factor)) {
        return false;
    }

    // Assigned last, so the caller's vector is untouched whenever false is returned.
    pos_w = pos_w_candidate;
    return true;
}

Eigen::Vector3d two_view_triangulator::triangulate_bearings(const Eigen::Vector3d& bearing_1,
                                                            const Eigen::Vector3d& bearing_2,
                                                            const Eigen::Matrix4d& cam_pose_1,
                                                            const Eigen::Matrix4d& cam_pose_2) {
    // Each bearing b of a point X with pose P gives two rows of b x (P X) = 0.
    Eigen::Matrix4d A;
    // With (x, y, z) = P X, this row states b0 * z - b2 * x = 0 and the next b1 * z - b2 * y = 0.
    // Two views give four equations for the four homogeneous coordinates.
    A.row(0) = bearing_1(0) * cam_pose_1.row(2) - bearing_1(2) * cam_pose_1.row(0);
    A.row(1) = bearing_1(1) * cam_pose_1.row(2) - bearing_1(2) * cam_pose_1.row(1);
    A.row(2) = bearing_2(0) * cam_pose_2.row(2) - bearing_2(2) * cam_pose_2.row(0);
    A.row(3) = bearing_2(1) * cam_pose_2.row(2) - bearing_2(2) * cam_pose_2.row(1);

    const Eigen::JacobiSVD<Eigen::Matrix4d> svd(A, Eigen::ComputeFullU | Eigen::ComputeFullV);
    // Eigen sorts singular values in decreasing order, so the last column is the unit vector that
    // minimises |A v|, the best fit when noisy rays do not meet.
    const Eigen::Vector4d v = svd.matrixV().col(3);
    // Converts from homogeneous coordinates. v(3) approaches zero as the rays become parallel and
    // pushes the point towards infinity, so triangulate tests the parallax before calling this.
    return v.head<3>() / v(3);
}

bool two_view_triangulator::check_depth_is_positive(const Eigen::Vector3d& pos_w,
                                                    const Eigen::Matrix3d& rot_cw,
                                                    const Eigen::Vector3d& trans_cw,
                                                    const camera::base* camera) {
    // An equirectangular image covers all directions, so a point with negative camera z can still
    // be visible.
    if (camera->model_type == camera::model_type::Equirectangular) {
        return true;
    }
    // This is the z coordinate of R X + t, computed without the other two; a point at exactly zero
    // depth is rejected.
    return 0.0 < rot_cw.row(2).dot(pos_w) + trans_cw(2);
}

bool two_view_triangulator::check_reprojection_error(
    const Eigen::Vector3d& pos_w, const Eigen::Matrix3d& rot_cw, const Eigen::Vector3d& trans_cw,
    const camera::base* camera, const Eigen::Vector2f& keypt, const float x_right,
    const float sigma_sq, const bool is_stereo) {
    // The projection's own verdict (behind or outside) is ignored: the error decides.
    Eigen::Vector2d reproj;
    float x_right_reproj = 0.0f;
    camera->reproject_to_image(rot_cw, trans_cw, pos_w, reproj, x_right_reproj);

    const double error_x = reproj(0) - static_cast<double>(keypt(0));
    const double error_y = reproj(1) - static_cast<double>(keypt(1));
    const double error_sq = error_x * error_x + error_y * error_y;
    if (is_stereo) {
        const float error_x_right = x_right_reproj - x_right;
        // The right-image error adds a third squared term, so the bound is larger than the one for
        // two terms below.
        return error_sq + static_cast<double>(error_x_right * error_x_right) <=
               static_cast<double>(sigma_sq * 7.81473f);
    }
    // The bound applies to the squared error and scales with the variance: sigma_sq 1 allows about
    // 2.45 pixels, 1.44 about 2.94.
    return error_sq <= static_cast<double>(sigma_sq * 5.99146f);
}

}  // namespace module
}  // namespace kestrel
