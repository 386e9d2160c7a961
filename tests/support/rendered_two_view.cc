/*
 * Renders two poses of a camera path, extracts features from both images and derives the relative
 * motion from the same poses, so that estimates can be compared with the truth. The matching
 * function then works on the finished pair and leaves it unchanged.
 */
#include "tests/support/rendered_two_view.h"

#include "kestrel/match/area.h"
#include "tests/support/synthetic_scene.h"

namespace kestrel {
namespace testing {

std::unique_ptr<rendered_two_view> make_rendered_two_view(const tools::path_kind kind,
                                                          const unsigned int ref_index,
                                                          const unsigned int cur_index,
                                                          const unsigned int max_num_keypoints) {
    const auto& scene = testing::synthetic_scene::shared();
    const auto& cam = scene.camera();
    const auto poses = scene.path(kind);

    // Camera and extractor are created before the frames because the frames are constructed with
    // raw pointers to them; the returned struct owns all four.
    auto views = std::make_unique<rendered_two_view>();
    views->camera = std::make_unique<camera::perspective>(
        "rendered", camera::setup_type::Monocular, camera::color_order::Gray, cam.cols, cam.rows,
        cam.fps, cam.fx, cam.fy, cam.cx, cam.cy, cam.k1, cam.k2, cam.p1, cam.p2, cam.k3);
    feature::orb_params params;
    params.max_num_keypoints = max_num_keypoints;
    views->extractor = std::make_unique<feature::orb_extractor>(params);

    // An index beyond the end of the path throws std::out_of_range.
    const Eigen::Matrix4d ref_to_world = poses.at(ref_index);
    const Eigen::Matrix4d cur_to_world = poses.at(cur_index);
    views->ref_frm = data::frame(scene.render_gray(ref_to_world), 0.0, views->extractor.get(),
                                 nullptr, views->camera.get(), 0.0f);
    views->cur_frm = data::frame(scene.render_gray(cur_to_world), 1.0, views->extractor.get(),
                                 nullptr, views->camera.get(), 0.0f);

    // Read from right to left: reference camera to world, then world to current camera. If the
    // current camera sits 0.1 further along x with the same orientation, the translation is (-0.1,
    // 0, 0).
    const Eigen::Matrix4d ref_to_cur = testing::to_cam_pose(cur_to_world) * ref_to_world;
    views->rot_ref_to_cur = ref_to_cur.block<3, 3>(0, 0);
    views->trans_ref_to_cur = ref_to_cur.block<3, 1>(0, 3);
    return views;
}

std::vector<int> match_rendered_two_view(const rendered_two_view& views) {
    // Entry i is the search centre for reference keypoint i. The list is local, so every call
    // starts again from the keypoints' own positions.
    std::vector<cv::Point2f> prev_matched_pts;
    prev_matched_pts.reserve(views.ref_frm.undist_keypts.size());
    for (const auto& keypt : views.ref_frm.undist_keypts) {
        prev_matched_pts.push_back(keypt.pt);
    }
    std::vector<int> matches;
    match::area(0.9f, true)
        .match_in_window(views.ref_frm, views.cur_frm, prev_matched_pts, matches, 100);
    return matches;
}

}  // namespace testing
}  // namespace kestrel
