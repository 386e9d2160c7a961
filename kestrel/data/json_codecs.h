#ifndef KESTREL_DATA_JSON_CODECS_H
#define KESTREL_DATA_JSON_CODECS_H

#include <vector>

#include <Eigen/Core>
#include <nlohmann/json.hpp>
#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

namespace kestrel {
namespace data {

// The JSON forms of keyframe fields in the map file: keypoints as {"ang", "oct", "pt": [x, y]},
// undistorted keypoints as [x, y], descriptor rows as 8 little-endian 32-bit words, rotations as
// unit quaternions [x, y, z, w] and translations as [x, y, z].

nlohmann::json encode_keypoints(const std::vector<cv::KeyPoint>& keypts);
// Keypoints with the stored position, angle and octave, size 0, response 0 and class id -1.
std::vector<cv::KeyPoint> decode_keypoints(const nlohmann::json& json_keypts);

nlohmann::json encode_undistorted_keypoints(const std::vector<cv::KeyPoint>& undist_keypts);
// Keypoints at the stored positions with angle -1, octave 0, size 0, response 0, class id -1.
std::vector<cv::KeyPoint> decode_undistorted_keypoints(const nlohmann::json& json_undist_keypts);

// Word j of a row holds bytes 4j to 4j + 3, byte 4j least significant.
nlohmann::json encode_descriptors(const cv::Mat& descriptors);
// An N x 32 CV_8U matrix from N rows of (at least) 8 words.
cv::Mat decode_descriptors(const nlohmann::json& json_descriptors);

// The quaternion of a rotation matrix by the trace method (largest diagonal element when the
// trace is not positive), and back without normalisation.
nlohmann::json encode_rotation(const Eigen::Matrix3d& rot);
Eigen::Matrix3d decode_rotation(const nlohmann::json& json_rot);

nlohmann::json encode_translation(const Eigen::Vector3d& trans);
Eigen::Vector3d decode_translation(const nlohmann::json& json_trans);

}  // namespace data
}  // namespace kestrel

#endif  // KESTREL_DATA_JSON_CODECS_H
