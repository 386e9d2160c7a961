/*
 * Fills a data::frame directly from given keypoints, descriptors and a pose, without an image. The
 * arrays per keypoint share one index and have n_keypts entries.
 */
#include "tests/support/frame_builder.h"

#include <cmath>

#include "kestrel/feature/orb_params.h"

namespace kestrel {
namespace testing {

data::frame build_frame(camera::base* camera, const std::vector<cv::KeyPoint>& keypts,
                        const cv::Mat& descriptors, const Eigen::Matrix4d& pose_cw) {
    data::frame frm;
    // Takes the next id from a shared counter, so the value depends on how many frames were made
    // before.
    frm.id = data::frame::next_id++;
    frm.camera = camera;
    frm.depth_thr = 40.0f;
    frm.n_keypts = static_cast<unsigned int>(keypts.size());
    frm.keypts = keypts;
    // Bearings and grid are both computed from the undistorted keypoints, so this comes first.
    camera->undistort_keypoints(frm.keypts, frm.undist_keypts);
    camera->convert_keypoints_to_bearings(frm.undist_keypts, frm.bearings);
    frm.x_rights.assign(frm.n_keypts, -1.0f);
    frm.depths.assign(frm.n_keypts, -1.0f);
    // The substitute rows are all equal and cannot tell keypoints apart. A given matrix shares its
    // data with the caller's cv::Mat.
    frm.descriptors = descriptors.empty()
                          ? cv::Mat(cv::Mat::zeros(static_cast<int>(frm.n_keypts), 32, CV_8U))
                          : descriptors;
    frm.landmarks.assign(frm.n_keypts, nullptr);
    frm.outlier_flags.assign(frm.n_keypts, false);
    data::assign_keypoints_to_grid(camera, frm.undist_keypts, frm.keypt_grid);

    // The level count and factor are repeated in the calls below and must change together.
    frm.n_scale_levels = 8;
    frm.scale_factor = 1.2f;
    frm.log_scale_factor = std::log(frm.scale_factor);
    frm.scale_factors = feature::orb_params::make_scale_factors(8, 1.2f);
    frm.inv_scale_factors = feature::orb_params::make_inv_scale_factors(8, 1.2f);
    frm.level_sigma_sq = feature::orb_params::make_level_sigma_sq(8, 1.2f);
    frm.inv_level_sigma_sq = feature::orb_params::make_inv_level_sigma_sq(8, 1.2f);

    frm.set_cam_pose(pose_cw);
    return frm;
}

}  // namespace testing
}  // namespace kestrel
