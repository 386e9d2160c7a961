#ifndef KESTREL_DATA_FRAME_H
#define KESTREL_DATA_FRAME_H

#include <atomic>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "kestrel/camera/base.h"
#include "kestrel/data/bow_vector.h"
#include "kestrel/data/feature_vector.h"

namespace kestrel {
namespace feature {
class orb_extractor;
}
namespace util {
class se3quat;
}

namespace data {

class bow_vocabulary;
class keyframe;
class landmark;

// Keypoint indices per grid cell, indexed [column][row].
using keypoint_grid = std::vector<std::vector<std::vector<unsigned int>>>;

// Puts every undistorted keypoint into the cell floor((x - min_x) / cell width),
// floor((y - min_y) / cell height) of the camera's grid; keypoints outside the image bounds, and
// keypoints with non-finite coordinates, go into no cell. The grid is resized to the camera's.
void assign_keypoints_to_grid(const camera::base* camera,
                              const std::vector<cv::KeyPoint>& undist_keypts, keypoint_grid& grid);
keypoint_grid assign_keypoints_to_grid(const camera::base* camera,
                                       const std::vector<cv::KeyPoint>& undist_keypts);

// Indices of the keypoints strictly within `margin` of (ref_x, ref_y) in x and in y, visiting only
// the cells that the square overlaps (column outermost), optionally restricted to octaves
// [min_level, max_level] (-1 = no limit).
std::vector<unsigned int> get_keypoints_in_cell(const camera::base* camera,
                                                const std::vector<cv::KeyPoint>& undist_keypts,
                                                const keypoint_grid& grid, float ref_x, float ref_y,
                                                float margin, int min_level = -1,
                                                int max_level = -1);

// The camera-frame point of the undistorted keypoint `idx` at its measured depth (stereo and RGBD
// setups): false when the depth is not positive or the camera is not a pinhole-type one; throws
// for the equirectangular model, which has no such back-projection.
bool back_project_stereo(const camera::base* camera, const std::vector<float>& depths,
                         const std::vector<cv::KeyPoint>& undist_keypts, unsigned int idx,
                         Eigen::Vector3d& pos_c);

enum class image_side { left = 0, right = 1 };

// One input image as tracking sees it: ORB keypoints and descriptors, undistorted keypoints and
// bearings, the keypoint grid, bag-of-words vectors, landmark links and the pose T_cw with its
// derived rotation, translation and camera centre C = -R^T t. A plain value type: no locks, owns
// none of the objects it points to; copies share the descriptor matrix.
class frame {
public:
    // An empty placeholder (no keypoints, no pose).
    frame() = default;
    // Extracts the features of a grayscale image (the mask may be empty); `id` from `next_id`.
    frame(const cv::Mat& img_gray, double timestamp, feature::orb_extractor* extractor,
          bow_vocabulary* bow_vocab, camera::base* camera, float depth_thr,
          const cv::Mat& mask = cv::Mat{});

    frame(const frame&) = default;
    frame(frame&&) = default;
    frame& operator=(const frame&) = default;
    frame& operator=(frame&&) = default;
    ~frame() = default;

    // Fills `bow_vec` and `bow_feat_vec` (4 levels up) when `bow_vec` is empty.
    void compute_bow();

    void set_cam_pose(const Eigen::Matrix4d& cam_pose_cw);
    void set_cam_pose(const util::se3quat& cam_pose_cw);
    // Recomputes `rot_cw`, `trans_cw`, `rot_wc` and `cam_center` from `pose_cw`.
    void update_pose_params();
    Eigen::Vector3d get_cam_center() const;
    Eigen::Matrix3d get_rotation_inv() const;

    // Copies the scale tables of `extractor_left`.
    void update_orb_info();
    void extract_orb(image_side side, const cv::Mat& img, const cv::Mat& mask);

    std::vector<unsigned int> get_keypoints_in_cell(float ref_x, float ref_y, float margin,
                                                    int min_level = -1, int max_level = -1) const;

    // Whether the landmark projects into the image, lies within its valid distance range and is
    // seen within the angle whose cosine is `ray_cos_thr` from its mean viewing direction; gives
    // the projection, the right-image x and the predicted pyramid level.
    bool can_observe(landmark* lm, float ray_cos_thr, Eigen::Vector2d& reproj, float& x_right,
                     unsigned int& pred_scale_level) const;

    // The world point of a keypoint from its depth (stereo and RGBD setups only).
    Eigen::Vector3d triangulate_stereo(unsigned int idx) const;

    static std::atomic<unsigned int> next_id;

    unsigned int id = 0;
    bow_vocabulary* bow_vocab = nullptr;
    feature::orb_extractor* extractor_left = nullptr;
    feature::orb_extractor* extractor_right = nullptr;
    double timestamp = 0.0;
    camera::base* camera = nullptr;
    float depth_thr = 0.0f;
    unsigned int n_keypts = 0;
    std::vector<cv::KeyPoint> keypts;
    std::vector<cv::KeyPoint> keypts_right;
    std::vector<cv::KeyPoint> undist_keypts;
    camera::eigen_alloc_vector_3d bearings;
    std::vector<float> x_rights;
    std::vector<float> depths;
    bow_vector bow_vec;
    feature_vector bow_feat_vec;
    cv::Mat descriptors;
    cv::Mat descriptors_right;
    std::vector<landmark*> landmarks;
    std::vector<bool> outlier_flags;
    keypoint_grid keypt_grid;
    bool pose_is_valid = false;
    Eigen::Matrix4d pose_cw = Eigen::Matrix4d::Identity();
    keyframe* ref_keyfrm = nullptr;

    unsigned int n_scale_levels = 0;
    float scale_factor = 1.0f;
    float log_scale_factor = 0.0f;
    std::vector<float> scale_factors;
    std::vector<float> inv_scale_factors;
    std::vector<float> level_sigma_sq;
    std::vector<float> inv_level_sigma_sq;

    // Derived from `pose_cw` by `update_pose_params`; meaningful while `pose_is_valid`.
    Eigen::Matrix3d rot_cw = Eigen::Matrix3d::Identity();
    Eigen::Vector3d trans_cw = Eigen::Vector3d::Zero();
    Eigen::Matrix3d rot_wc = Eigen::Matrix3d::Identity();
    Eigen::Vector3d cam_center = Eigen::Vector3d::Zero();
};

}  // namespace data
}  // namespace kestrel

#endif  // KESTREL_DATA_FRAME_H
