/*
 * Makes the inputs that keyframe and landmark tests share: a camera, a pose and a grid of
 * keypoints.
 */
#include "map_fixture.h"

namespace kestrel {
namespace test {

std::unique_ptr<camera::perspective> make_pinhole_camera() {
    return std::make_unique<camera::perspective>("pinhole", camera::setup_type::Monocular,
                                                 camera::color_order::Gray, 640, 480, 30.0, 500.0,
                                                 500.0, 320.0, 240.0, 0.0, 0.0, 0.0, 0.0, 0.0);
}

Eigen::Matrix4d pose_at(const Eigen::Vector3d& center) {
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    // The translation is -R * center, here with R = I: a centre at x = 1 gives -1.
    pose.block<3, 1>(0, 3) = -center;
    return pose;
}

std::vector<cv::KeyPoint> spread_keypoints(const unsigned int num) {
    std::vector<cv::KeyPoint> keypts;
    // Rows hold 80 keypoints: number 79 lies at (573, 20), number 80 at (20, 29).
    for (unsigned int i = 0; i < num; ++i) {
        keypts.emplace_back(cv::Point2f(20.0f + 7.0f * static_cast<float>(i % 80),
                                        20.0f + 9.0f * static_cast<float>(i / 80)),
                            31.0f, 0.0f, 1.0f, 0);
    }
    return keypts;
}

}  // namespace test
}  // namespace kestrel
