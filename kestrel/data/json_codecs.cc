/*
 * Turns keyframe features and poses into JSON arrays and back through pairs of free functions that
 * share no state, so a decoder has to read exactly the layout its encoder writes. The decoders
 * reach elements through `at` and `get`, so a missing element or a wrong type raises an nlohmann
 * exception instead of yielding a default. Surplus elements in the fixed-length arrays are
 * ignored. An empty keypoint list or descriptor matrix becomes an empty array.
 */
#include "kestrel/data/json_codecs.h"

#include <cmath>
#include <cstdint>

namespace kestrel {
namespace data {

nlohmann::json encode_keypoints(const std::vector<cv::KeyPoint>& keypts) {
    nlohmann::json json_keypts = nlohmann::json::array();
    for (const auto& keypt : keypts) {
        // The size, response and class id of a keypoint are not written, so a round trip does not
        // preserve them.
        json_keypts.push_back({{"ang", keypt.angle},
                               {"oct", static_cast<unsigned int>(keypt.octave)},
                               {"pt", {keypt.pt.x, keypt.pt.y}}});
    }
    return json_keypts;
}

std::vector<cv::KeyPoint> decode_keypoints(const nlohmann::json& json_keypts) {
    std::vector<cv::KeyPoint> keypts;
    keypts.reserve(json_keypts.size());
    for (const auto& json_keypt : json_keypts) {
        const auto& pt = json_keypt.at("pt");
        // The arguments are position, size, angle, response, octave and class id, in that order;
        // several are plain floats, so a swap would compile unnoticed.
        keypts.emplace_back(cv::Point2f(pt.at(0).get<float>(), pt.at(1).get<float>()), 0.0f,
                            json_keypt.at("ang").get<float>(), 0.0f,
                            static_cast<int>(json_keypt.at("oct").get<unsigned int>()), -1);
    }
    return keypts;
}

nlohmann::json encode_undistorted_keypoints(const std::vector<cv::KeyPoint>& undist_keypts) {
    nlohmann::json json_undist_keypts = nlohmann::json::array();
    for (const auto& undist_keypt : undist_keypts) {
        // Two numbers in braces make a JSON array. Its position in the outer array is the
        // keypoint's index, so no entry may be left out.
        json_undist_keypts.push_back({undist_keypt.pt.x, undist_keypt.pt.y});
    }
    return json_undist_keypts;
}

std::vector<cv::KeyPoint> decode_undistorted_keypoints(const nlohmann::json& json_undist_keypts) {
    std::vector<cv::KeyPoint> undist_keypts;
    undist_keypts.reserve(json_undist_keypts.size());
    for (const auto& json_undist_keypt : json_undist_keypts) {
        undist_keypts.emplace_back(
            cv::Point2f(json_undist_keypt.at(0).get<float>(), json_undist_keypt.at(1).get<float>()),
            0.0f, -1.0f, 0.0f, 0, -1);
    }
    return undist_keypts;
}

nlohmann::json encode_descriptors(const cv::Mat& descriptors) {
    nlohmann::json json_descriptors = nlohmann::json::array();
    for (int row = 0; row < descriptors.rows; ++row) {
        // Rows are read as 32 single bytes, so the matrix must be CV_8U with at least 32 columns;
        // nothing here checks that.
        const auto* bytes = descriptors.ptr<std::uint8_t>(row);
        nlohmann::json words = nlohmann::json::array();
        for (int j = 0; j < 8; ++j) {
            // The bytes are widened before the shift, because a byte of 128 or more promoted to
            // int would overflow when shifted by 24. Bytes 1, 2, 0, 0 give 1 + 2 * 256 = 513,
            // whatever the byte order of the machine.
            const std::uint32_t word = static_cast<std::uint32_t>(bytes[4 * j]) |
                                       static_cast<std::uint32_t>(bytes[4 * j + 1]) << 8 |
                                       static_cast<std::uint32_t>(bytes[4 * j + 2]) << 16 |
                                       static_cast<std::uint32_t>(bytes[4 * j + 3]) << 24;
            words.push_back(word);
        }
        json_descriptors.push_back(std::move(words));
    }
    return json_descriptors;
}

cv::Mat decode_descriptors(const nlohmann::json& json_descriptors) {
    cv::Mat descriptors(static_cast<int>(json_descriptors.size()), 32, CV_8U);
    for (int row = 0; row < descriptors.rows; ++row) {
        const auto& words = json_descriptors.at(row);
        auto* bytes = descriptors.ptr<std::uint8_t>(row);
        for (int j = 0; j < 8; ++j) {
            const auto word = words.at(j).get<std::uint32_t>();
            for (int b = 0; b < 4; ++b) {
                // The cast keeps the low eight bits of the shifted word: 513 gives 1 for b = 0,
                // then 513 >> 8 = 2 for b = 1, then 0 and 0.
                bytes[4 * j + b] = static_cast<std::uint8_t>(word >> (8 * b));
            }
        }
    }
    return descriptors;
}

nlohmann::json encode_rotation(const Eigen::Matrix3d& rot) {
    // q[0..2] = (x, y, z), q[3] = w.
    double q[4];
    const double trace = rot(0, 0) + rot(1, 1) + rot(2, 2);
    // With a positive trace, w is above 0.5, so dividing by s is well conditioned. The identity
    // has trace 3, hence s = 2, f = 0.25, w = 1 and x = y = z = 0.
    if (0.0 < trace) {
        const double s = std::sqrt(trace + 1.0);
        const double f = 0.5 / s;
        q[3] = 0.5 * s;
        q[0] = (rot(2, 1) - rot(1, 2)) * f;
        q[1] = (rot(0, 2) - rot(2, 0)) * f;
        q[2] = (rot(1, 0) - rot(0, 1)) * f;
    } else {
        int i = 0;
        if (rot(0, 0) < rot(1, 1)) {
            i = 1;
        }
        if (rot(i, i) < rot(2, 2)) {
            i = 2;
        }
        // j and k follow i cyclically (i = 1 gives j = 2, k = 0); swapping them would flip the
        // sign of w.
        const int j = (i + 1) % 3;
        const int k = (j + 1) % 3;
        // Choosing the largest diagonal element keeps the root's argument at 1 or more for a
        // rotation matrix. A half turn about z, diag(-1, -1, 1), selects i = 2 and gives s = 2, z
        // = 1 and x = y = w = 0.
        const double s = std::sqrt(rot(i, i) - rot(j, j) - rot(k, k) + 1.0);
        const double f = 0.5 / s;
        q[i] = 0.5 * s;
        q[3] = (rot(k, j) - rot(j, k)) * f;
        q[j] = (rot(j, i) + rot(i, j)) * f;
        q[k] = (rot(k, i) + rot(i, k)) * f;
    }
    return {q[0], q[1], q[2], q[3]};
}

Eigen::Matrix3d decode_rotation(const nlohmann::json& json_rot) {
    const double x = json_rot.at(0).get<double>();
    const double y = json_rot.at(1).get<double>();
    const double z = json_rot.at(2).get<double>();
    const double w = json_rot.at(3).get<double>();
    Eigen::Matrix3d rot;
    // Each term is a product of two components, so q and -q give the same matrix. The result is a
    // rotation only when the stored quaternion has unit length: z = 1 with the rest 0 gives
    // diag(-1, -1, 1).
    rot << 1.0 - 2.0 * (y * y + z * z), 2.0 * (x * y - w * z), 2.0 * (x * z + w * y),
        2.0 * (x * y + w * z), 1.0 - 2.0 * (x * x + z * z), 2.0 * (y * z - w * x),
        2.0 * (x * z - w * y), 2.0 * (y * z + w * x), 1.0 - 2.0 * (x * x + y * y);
    return rot;
}

nlohmann::json encode_translation(const Eigen::Vector3d& trans) {
    return {trans(0), trans(1), trans(2)};
}

Eigen::Vector3d decode_translation(const nlohmann::json& json_trans) {
    return {json_trans.at(0).get<double>(), json_trans.at(1).get<double>(),
            json_trans.at(2).get<double>()};
}

}  // namespace data
}  // namespace kestrel
