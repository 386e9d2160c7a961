/*
 * Packs keypoint positions into a matrix, runs the caller's undistortion on it and builds new
 * keypoints from the result, matching input and output by index.
 */
#include "kestrel/camera/keypoint_undistortion.h"

namespace kestrel {
namespace camera {

void undistort_keypoints_through(const std::vector<cv::KeyPoint>& dist_keypts,
                                 std::vector<cv::KeyPoint>& undist_keypts,
                                 const undistort_points_function& undistort_points) {
    // The two vectors must be different objects, because the output is emptied before the input is
    // read.
    undist_keypts.clear();
    if (dist_keypts.empty()) {
        return;
    }

    cv::Mat points(static_cast<int>(dist_keypts.size()), 2, CV_32F);
    for (std::size_t i = 0; i < dist_keypts.size(); ++i) {
        points.at<float>(static_cast<int>(i), 0) = dist_keypts[i].pt.x;
        points.at<float>(static_cast<int>(i), 1) = dist_keypts[i].pt.y;
    }
    cv::Mat undist_points;
    undistort_points(points.reshape(2), undist_points);
    // Back to N rows of two single floats, so that at<float>(i, 0) and (i, 1) are x and y; the
    // callback must therefore return 32-bit floats.
    undist_points = undist_points.reshape(1);

    undist_keypts.resize(dist_keypts.size());
    for (std::size_t i = 0; i < dist_keypts.size(); ++i) {
        cv::KeyPoint& undist = undist_keypts[i];
        undist.pt.x = undist_points.at<float>(static_cast<int>(i), 0);
        undist.pt.y = undist_points.at<float>(static_cast<int>(i), 1);
        undist.size = dist_keypts[i].size;
        undist.angle = dist_keypts[i].angle;
        undist.octave = dist_keypts[i].octave;
    }
}

}  // namespace camera
}  // namespace kestrel
