/*
 * Renders the scene at a known pose, extracts features from the grey image and lifts keypoints
 * back to the world points they show. Depth is looked up at the raw keypoint position, since image
 * and depth map come from the same rendering, while the viewing ray is taken from the undistorted
 * keypoint. Entry k of keypoint_points and has_point belongs to keypoint k of the frame.
 */
#include "tests/support/synthetic_frame.h"

#include <algorithm>
#include <cmath>

#include <yaml-cpp/yaml.h>

namespace kestrel {
namespace testing {

std::unique_ptr<camera::perspective> make_synthetic_camera(const synthetic_scene& scene) {
    return std::make_unique<camera::perspective>(YAML::Load(scene.config_yaml()));
}

synthetic_frame make_synthetic_frame(const synthetic_scene& scene,
                                     const Eigen::Matrix4d& cam_to_world, double timestamp,
                                     feature::orb_extractor& extractor, camera::base& camera,
                                     data::bow_vocabulary* vocabulary) {
    synthetic_frame result;
    const cv::Mat gray = scene.render_gray(cam_to_world, &result.depth);
    result.frame = data::frame(gray, timestamp, &extractor, vocabulary, &camera, 40.0f);
    result.frame.set_cam_pose(to_cam_pose(cam_to_world));

    const auto& cam = scene.camera();
    const Eigen::Matrix3d rotation = cam_to_world.block<3, 3>(0, 0);
    const Eigen::Vector3d centre = cam_to_world.block<3, 1>(0, 3);
    const auto& keypoints = result.frame.keypts;
    // Keypoints skipped below keep the zero vector, so a caller must test has_point before using a
    // point.
    result.keypoint_points.assign(keypoints.size(), Eigen::Vector3d::Zero());
    result.has_point.assign(keypoints.size(), false);
    for (std::size_t k = 0; k < keypoints.size(); ++k) {
        const int u = static_cast<int>(std::lround(keypoints[k].pt.x));
        const int v = static_cast<int>(std::lround(keypoints[k].pt.y));
        // The 3x3 window read next needs a one-pixel border: in a map 640 wide, u may run from 1
        // to 638.
        if (u < 1 || v < 1 || u >= result.depth.cols - 1 || v >= result.depth.rows - 1) {
            continue;
        }
        double low = result.depth.at<float>(v, u);
        double high = low;
        for (int dv = -1; dv <= 1; ++dv) {
            for (int du = -1; du <= 1; ++du) {
                const double z = result.depth.at<float>(v + dv, u + du);
                low = std::min(low, z);
                high = std::max(high, z);
            }
        }
        // A zero depth anywhere in the window makes low zero and is rejected here, which also
        // protects the divisions below. Depths from 2.00 to 2.015 pass (0.015 against a limit of
        // 0.02), while 2.00 to 2.03 do not.
        if (!(low > 0.0) || high - low > 0.01 * low) {
            continue;
        }
        // The inverse depth of a plane is affine in the image, so its bilinear interpolation
        // at the keypoint is exact on a flat neighbourhood.
        const float x = keypoints[k].pt.x;
        const float y = keypoints[k].pt.y;
        // The four interpolated pixels lie inside the window just checked: x = 99.6 rounds to u =
        // 100, and columns 99 and 100 are both within 99 to 101.
        const int x0 = std::min(static_cast<int>(x), result.depth.cols - 2);
        const int y0 = std::min(static_cast<int>(y), result.depth.rows - 2);
        const double ax = x - x0;
        const double ay = y - y0;
        const auto inverse = [&](int row, int col) {
            return 1.0 / result.depth.at<float>(row, col);
        };
        const double inverse_depth =
            (1 - ay) * ((1 - ax) * inverse(y0, x0) + ax * inverse(y0, x0 + 1)) +
            ay * ((1 - ax) * inverse(y0 + 1, x0) + ax * inverse(y0 + 1, x0 + 1));
        // The undistorted keypoint's ray at that depth.
        const cv::KeyPoint& undistorted = result.frame.undist_keypts.at(k);
        const Eigen::Vector3d ray((undistorted.pt.x - cam.cx) / cam.fx,
                                  (undistorted.pt.y - cam.cy) / cam.fy, 1.0);
        // The ray has z = 1, so dividing by the inverse depth gives a camera point whose z is the
        // depth: 0.5 gives z = 2. The depth is therefore a z coordinate, not a distance along the
        // ray.
        result.keypoint_points[k] = centre + rotation * (ray / inverse_depth);
        result.has_point[k] = true;
    }
    return result;
}

}  // namespace testing
}  // namespace kestrel
