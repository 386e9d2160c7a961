/*
 * Makes a distortion-free camera and standalone keyframes with predictable keypoints and
 * descriptors. Both results belong to the caller, and the keyframe keeps to the camera it is
 * given, so the camera should live at least as long.
 */
#include "tests/support/map_objects.h"

#include <vector>

#include <opencv2/core.hpp>

namespace kestrel {
namespace testing {

std::unique_ptr<camera::perspective> make_map_camera() {
    // Image size and intrinsics equal those of optimization_scene, and keyframe_ring places its
    // keypoint at this principal point, so change them together.
    return std::make_unique<camera::perspective>("map camera", camera::setup_type::Monocular,
                                                 camera::color_order::Gray, 640, 480, 30.0, 500.0,
                                                 500.0, 320.0, 240.0, 0.0, 0.0, 0.0, 0.0, 0.0);
}

std::unique_ptr<data::keyframe> make_keyframe(const unsigned int id, camera::base* camera,
                                              const unsigned int num_keypoints,
                                              data::bow_vocabulary* vocab,
                                              data::bow_database* bow_db,
                                              data::map_database* map_db,
                                              const Eigen::Vector3d& cam_center) {
    std::vector<cv::KeyPoint> keypts;
    cv::Mat descriptors(static_cast<int>(num_keypoints), 32, CV_8U, cv::Scalar(0));
    for (unsigned int idx = 0; idx < num_keypoints; ++idx) {
        // Keeps x in [20, 619] and y in [20, 459], inside a 640 x 480 image; keypoint 1 lands at
        // (57, 73). Positions first repeat after 6600 keypoints.
        const float x = 20.0f + static_cast<float>((idx * 37) % 600);
        const float y = 20.0f + static_cast<float>((idx * 53) % 440);
        keypts.emplace_back(x, y, 31.0f, 0.0f, 0.0f, 0);
        // Keypoint i sets the lowest i + 1 bits (at most all 256), so distances are |i - j|.
        for (unsigned int bit = 0; bit <= idx % 256; ++bit) {
            // Keypoint 9 sets bits 0 to 9, giving bytes 0xFF and 0x03. Keypoint 256 wraps round to
            // the descriptor of keypoint 0.
            descriptors.at<unsigned char>(static_cast<int>(idx), static_cast<int>(bit / 8)) |=
                static_cast<unsigned char>(1u << (bit % 8));
        }
    }
    std::vector<cv::KeyPoint> undist_keypts;
    camera->undistort_keypoints(keypts, undist_keypts);
    camera::eigen_alloc_vector_3d bearings;
    camera->convert_keypoints_to_bearings(undist_keypts, bearings);

    Eigen::Matrix4d cam_pose_cw = Eigen::Matrix4d::Identity();
    // With an identity rotation T_cw is [I, -c]: a centre of (1, 0, 2) gives the translation (-1,
    // 0, -2).
    cam_pose_cw.block<3, 1>(0, 3) = -cam_center;
    const std::vector<float> no_values(num_keypoints, -1.0f);
    return std::make_unique<data::keyframe>(
        id, id, 0.1 * id, cam_pose_cw, camera, 40.0f, num_keypoints, keypts, undist_keypts,
        bearings, no_values, no_values, descriptors, 8, 1.2f, vocab, bow_db, map_db);
}

}  // namespace testing
}  // namespace kestrel
