#ifndef KESTREL_CAMERA_KEYPOINT_UNDISTORTION_H
#define KESTREL_CAMERA_KEYPOINT_UNDISTORTION_H

#include <functional>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

namespace kestrel {
namespace camera {

// Undistorts keypoints through one of OpenCV's point-undistortion calls: the positions go in as
// an N x 1 two-channel float matrix, the undistorted positions come back in the same layout, and
// every keypoint keeps its size, angle and octave. An empty input gives an empty output without
// calling OpenCV.
using undistort_points_function = std::function<void(const cv::Mat& points, cv::Mat& undist)>;

void undistort_keypoints_through(const std::vector<cv::KeyPoint>& dist_keypts,
                                 std::vector<cv::KeyPoint>& undist_keypts,
                                 const undistort_points_function& undistort_points);

}  // namespace camera
}  // namespace kestrel

#endif  // KESTREL_CAMERA_KEYPOINT_UNDISTORTION_H
