#ifndef KESTREL_TESTS_SUPPORT_SIMILAR_KEYFRAME_PAIR_H
#define KESTREL_TESTS_SUPPORT_SIMILAR_KEYFRAME_PAIR_H

#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include "kestrel/camera/perspective.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/util/se3quat.h"
#include "kestrel/util/sim3.h"

namespace kestrel {
namespace testing {

// Two keyframes of separate maps related by a known similarity, as a loop closure sees them:
// match i is landmark lms_2[i] of keyframe 2 (keypoint i) against landmark lms_1[i] of keyframe 1
// (keypoint i), with X1 = S12 X2 in the two camera frames. The keypoints lie on the exact
// projections plus pixel noise; outlier matches get a landmark of keyframe 1 (and its keypoint)
// elsewhere, or a landmark of keyframe 1 far off its true depth. Keyframes and landmarks belong
// to no map database.
struct similar_keyframe_pair {
    struct options {
        unsigned int num_matches = 60;
        unsigned int num_outliers = 0;
        // The true similarity from camera 2 to camera 1.
        util::sim3 sim3_12 = util::sim3(
            Eigen::Quaterniond(Eigen::AngleAxisd(0.1, Eigen::Vector3d(0.2, 1.0, 0.1).normalized())),
            Eigen::Vector3d(0.2, -0.1, 0.3), 0.8);
        // World-to-camera poses of the two keyframes.
        util::se3quat cam_pose_1w;
        util::se3quat cam_pose_2w;
        double pixel_noise = 0.0;
        // Depths of the points in camera 2 (metres).
        double min_depth = 4.0;
        double max_depth = 8.0;
        // Zero: an outlier matches keypoint 1 to another point, at a random pixel. Otherwise
        // the outlier's keypoints are right but its landmark of keyframe 1 lies on the true ray
        // at this fraction of the true depth, as a bad triangulation leaves it.
        double outlier_depth_factor = 0.0;
        // Pyramid level of every keypoint in keyframe 1 and in keyframe 2.
        int octave_1 = 0;
        int octave_2 = 0;
        unsigned int seed = 1;
    };

    explicit similar_keyframe_pair(const options& opts);

    // Recorded correspondences: a point in each camera frame with the level of its keypoint. The
    // keypoints lie on the exact projections; the keyframes' poses are the options'.
    struct correspondence {
        Eigen::Vector3d pos_c1;
        int octave_1;
        Eigen::Vector3d pos_c2;
        int octave_2;
    };
    similar_keyframe_pair(const options& opts, const std::vector<correspondence>& recorded);
    // The correspondences of a fixture under tests/fixtures, one a line after '#' comments:
    // x, y and level of keypoint 1, its point in camera 1, the same for keyframe 2 (the
    // keypoints are not used). Throws std::runtime_error on a line it cannot read.
    static std::vector<correspondence> read_recorded(const std::string& fixture_name);

    // The list that the loop detector hands over: index i1 -> landmark of keyframe 2.
    std::vector<data::landmark*> matches() const;

    // A landmark of keyframe 2 at the given position of camera 2, observed by no keyframe.
    std::unique_ptr<data::landmark> make_unobserved_landmark_2(const Eigen::Vector3d& pos_c2);

    options opts;
    std::unique_ptr<camera::perspective> camera;
    std::unique_ptr<data::keyframe> keyfrm_1;
    std::unique_ptr<data::keyframe> keyfrm_2;
    std::vector<std::unique_ptr<data::landmark>> lms_1;
    std::vector<std::unique_ptr<data::landmark>> lms_2;
    std::vector<bool> is_outlier;
    using point_list = std::vector<Eigen::Vector3d, Eigen::aligned_allocator<Eigen::Vector3d>>;
    // The exact points in camera 2's frame.
    point_list pts_2;

private:
    // The keyframes and their landmarks (the points of keyframe 1 given, those of keyframe 2 in
    // pts_2), landmark i observed at keypoint i.
    void build(const point_list& pts_1, const std::vector<cv::KeyPoint>& keypts_1,
               const std::vector<cv::KeyPoint>& keypts_2);
};

}  // namespace testing
}  // namespace kestrel

#endif  // KESTREL_TESTS_SUPPORT_SIMILAR_KEYFRAME_PAIR_H
