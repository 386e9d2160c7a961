/*
 * Turns a grayscale image into the per-keypoint data of a frame and answers geometric queries on
 * it. The constructor extracts keypoints, undistorts them, derives bearings and sorts the indices
 * into a grid; a keypoint's index is its key in all these arrays. Area searches walk the grid
 * cells around a point and then test each keypoint exactly. Setting a pose refreshes the derived
 * rotation and camera centre, which the visibility test and stereo triangulation read, so a pose
 * has to be set before either is used.
 */
#include "kestrel/data/frame.h"

#include <cmath>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "kestrel/camera/fisheye.h"
#include "kestrel/camera/perspective.h"
#include "kestrel/data/bow_vocabulary.h"
#include "kestrel/data/landmark.h"
#include "kestrel/feature/orb_extractor.h"
#include "kestrel/util/converter.h"

namespace kestrel {
namespace data {

// Atomic, so frames constructed on several threads get distinct ids. Copies keep the id of their
// source, and a default-constructed frame has id 0 without drawing a number.
std::atomic<unsigned int> frame::next_id{0};

namespace {

// The cell index of a coordinate, or -1 when it lies outside [0, num_cells) or is not finite.
// The range is tested in double so that no out-of-range value reaches the integer conversion.
int cell_index(const double cell_coord, const unsigned int num_cells) {
    const double floored = std::floor(cell_coord);
    // Written as a negated range test because comparisons with NaN are false, which sends NaN to
    // -1 too. With 64 cells, 63.9 gives 63, while 64.0 and -0.2 give -1.
    if (!(0.0 <= floored && floored < static_cast<double>(num_cells))) {
        return -1;
    }
    return static_cast<int>(floored);
}

// The inclusive cell range [first, last] that [lower, upper] (in cell units) overlaps, or false
// when it misses the grid.
bool cell_range(const double lower, const double upper, const unsigned int num_cells, int& first,
                int& last) {
    // Rounds outwards and clamps to the grid: with 64 cells, 2.3 to 4.1 becomes cells 2 to 5. The
    // range may include a cell the interval does not reach, so callers still have to test each
    // keypoint.
    const double first_cell = std::max(0.0, std::floor(lower));
    if (!(first_cell < static_cast<double>(num_cells))) {
        return false;
    }
    const double last_cell = std::min(static_cast<double>(num_cells) - 1.0, std::ceil(upper));
    if (!(0.0 <= last_cell)) {
        return false;
    }
    first = static_cast<int>(first_cell);
    last = static_cast<int>(last_cell);
    return true;
}

// The principal point and inverse focal lengths of a pinhole-type camera (perspective, or
// fisheye once its keypoints are undistorted).
template <typename Camera>
bool pinhole_intrinsics_of(const camera::base* camera, double& cx, double& cy, double& fx_inv,
                           double& fy_inv) {
    const auto pinhole = dynamic_cast<const Camera*>(camera);
    if (!pinhole) {
        return false;
    }
    cx = pinhole->cx;
    cy = pinhole->cy;
    fx_inv = pinhole->fx_inv;
    fy_inv = pinhole->fy_inv;
    return true;
}

bool pinhole_intrinsics(const camera::base* camera, double& cx, double& cy, double& fx_inv,
                        double& fy_inv) {
    // The cast to fisheye is tried only if the one to perspective fails. For any other camera the
    // outputs are left untouched.
    return pinhole_intrinsics_of<camera::perspective>(camera, cx, cy, fx_inv, fy_inv) ||
           pinhole_intrinsics_of<camera::fisheye>(camera, cx, cy, fx_inv, fy_inv);
}

}  // namespace

void assign_keypoints_to_grid(const camera::base* camera,
                              const std::vector<cv::KeyPoint>& undist_keypts, keypoint_grid& grid) {
    const auto num_cells = camera->num_grid_cols * camera->num_grid_rows;
    // Half the average number of keypoints per cell, as a capacity hint only: 2000 keypoints over
    // 800 cells reserve 1 each, and cells grow as needed.
    const auto num_reserve = static_cast<std::size_t>(0.5 * undist_keypts.size() / num_cells);
    // Replaces the old contents, so a reused grid keeps no indices from an earlier image.
    grid.assign(camera->num_grid_cols,
                std::vector<std::vector<unsigned int>>(camera->num_grid_rows));
    for (auto& column : grid) {
        for (auto& cell : column) {
            cell.reserve(num_reserve);
        }
    }

    const auto& bounds = camera->image_bounds;
    for (unsigned int idx = 0; idx < undist_keypts.size(); ++idx) {
        const auto& keypt = undist_keypts.at(idx);
        const int cell_x =
            cell_index(static_cast<double>(keypt.pt.x - bounds.min_x) * camera->inv_cell_width,
                       camera->num_grid_cols);
        const int cell_y =
            cell_index(static_cast<double>(keypt.pt.y - bounds.min_y) * camera->inv_cell_height,
                       camera->num_grid_rows);
        // A keypoint outside the grid keeps its place in undist_keypts, but searches through the
        // grid will not find it.
        if (cell_x < 0 || cell_y < 0) {
            continue;
        }
        grid.at(cell_x).at(cell_y).push_back(idx);
    }
}

keypoint_grid assign_keypoints_to_grid(const camera::base* camera,
                                       const std::vector<cv::KeyPoint>& undist_keypts) {
    keypoint_grid grid;
    assign_keypoints_to_grid(camera, undist_keypts, grid);
    return grid;
}

bool back_project_stereo(const camera::base* camera, const std::vector<float>& depths,
                         const std::vector<cv::KeyPoint>& undist_keypts, const unsigned int idx,
                         Eigen::Vector3d& pos_c) {
    switch (camera->model_type) {
        case camera::model_type::Perspective:
        case camera::model_type::Fisheye: {
            const float depth = depths.at(idx);
            // The frame constructor fills depths with -1, so a keypoint without a measured depth
            // ends here.
            if (depth <= 0.0f) {
                return false;
            }
            double cx = 0.0;
            double cy = 0.0;
            double fx_inv = 0.0;
            double fy_inv = 0.0;
            if (!pinhole_intrinsics(camera, cx, cy, fx_inv, fy_inv)) {
                return false;
            }
            const auto& keypt = undist_keypts.at(idx);
            // Inverts the pinhole projection: an offset of 100 pixels from the principal point at
            // depth 2 with fx_inv 0.002 gives x = 0.4.
            const auto x = static_cast<float>((keypt.pt.x - cx) * depth * fx_inv);
            const auto y = static_cast<float>((keypt.pt.y - cy) * depth * fy_inv);
            pos_c = Eigen::Vector3d(x, y, depth);
            return true;
        }
        case camera::model_type::Equirectangular:
            throw std::runtime_error(
                "Not implemented: Stereo or RGBD of equirectangular camera model");
    }
    return false;
}

std::vector<unsigned int> get_keypoints_in_cell(const camera::base* camera,
                                                const std::vector<cv::KeyPoint>& undist_keypts,
                                                const keypoint_grid& grid, const float ref_x,
                                                const float ref_y, const float margin,
                                                const int min_level, const int max_level) {
    std::vector<unsigned int> indices;
    indices.reserve(undist_keypts.size());
    // Non-finite input yields an empty result here, before it can reach the conversion to cell
    // numbers.
    if (!std::isfinite(ref_x) || !std::isfinite(ref_y) || !std::isfinite(margin)) {
        return indices;
    }

    const auto& bounds = camera->image_bounds;
    int min_cell_x = 0;
    int max_cell_x = 0;
    // With min_x 0, ref_x 100, margin 15 and an inverse cell width of 0.1, the interval 8.5 to
    // 11.5 selects columns 8 to 12.
    if (!cell_range(static_cast<double>(ref_x - bounds.min_x - margin) * camera->inv_cell_width,
                    static_cast<double>(ref_x - bounds.min_x + margin) * camera->inv_cell_width,
                    camera->num_grid_cols, min_cell_x, max_cell_x)) {
        return indices;
    }
    int min_cell_y = 0;
    int max_cell_y = 0;
    if (!cell_range(static_cast<double>(ref_y - bounds.min_y - margin) * camera->inv_cell_height,
                    static_cast<double>(ref_y - bounds.min_y + margin) * camera->inv_cell_height,
                    camera->num_grid_rows, min_cell_y, max_cell_y)) {
        return indices;
    }

    // A min_level of 0 or less excludes no pyramid level, so the octave test is skipped unless
    // min_level is positive or max_level is set.
    const bool check_level = 0 < min_level || 0 <= max_level;
    for (int cell_x = min_cell_x; cell_x <= max_cell_x; ++cell_x) {
        for (int cell_y = min_cell_y; cell_y <= max_cell_y; ++cell_y) {
            for (const auto idx : grid.at(cell_x).at(cell_y)) {
                const auto& keypt = undist_keypts.at(idx);
                if (check_level) {
                    if (keypt.octave < min_level || (0 <= max_level && max_level < keypt.octave)) {
                        continue;
                    }
                }
                // The cells cover more than the square, hence this exact test. It is strict: with
                // margin 15 an offset of 14.9 is kept and 15 is dropped, and a margin of 0 matches
                // nothing.
                if (margin <= std::abs(keypt.pt.x - ref_x) ||
                    margin <= std::abs(keypt.pt.y - ref_y)) {
                    continue;
                }
                indices.push_back(idx);
            }
        }
    }
    return indices;
}

frame::frame(const cv::Mat& img_gray, const double timestamp, feature::orb_extractor* extractor,
             bow_vocabulary* bow_vocab, camera::base* camera, const float depth_thr,
             const cv::Mat& mask)
    : id(next_id++),
      bow_vocab(bow_vocab),
      extractor_left(extractor),
      extractor_right(nullptr),
      timestamp(timestamp),
      camera(camera),
      depth_thr(depth_thr) {
    // Reads extractor_left, which the initialiser list has already set.
    update_orb_info();

    extract_orb(image_side::left, img_gray, mask);
    n_keypts = static_cast<unsigned int>(keypts.size());
    if (n_keypts == 0) {
        spdlog::warn("frame {}: cannot extract any keypoints", id);
    }

    camera->undistort_keypoints(keypts, undist_keypts);
    // -1 marks a keypoint with no right-image match and no depth; back_project_stereo returns
    // false for such a depth.
    x_rights.assign(n_keypts, -1.0f);
    depths.assign(n_keypts, -1.0f);
    camera->convert_keypoints_to_bearings(undist_keypts, bearings);
    landmarks.assign(n_keypts, nullptr);
    outlier_flags.assign(n_keypts, false);
    // The grid takes undistorted positions, so this has to follow undistort_keypoints.
    assign_keypoints_to_grid(camera, undist_keypts, keypt_grid);
}

// An empty bow_vec means not yet computed, so later calls return at once unless no word was found.
// Four levels up in a vocabulary of depth 6 groups the keypoints by nodes at depth 2.
void frame::compute_bow() {
    if (!bow_vec.empty()) {
        return;
    }
    bow_vocab->transform(util::to_descriptor_rows(descriptors), bow_vec, bow_feat_vec, 4);
}

// Code that writes pose_cw directly must call update_pose_params itself, or the derived members
// keep describing the old pose.
void frame::set_cam_pose(const Eigen::Matrix4d& cam_pose_cw) {
    pose_is_valid = true;
    pose_cw = cam_pose_cw;
    update_pose_params();
}

void frame::set_cam_pose(const util::se3quat& cam_pose_cw) {
    set_cam_pose(util::se3_to_matrix(cam_pose_cw));
}

void frame::update_pose_params() {
    rot_cw = pose_cw.block<3, 3>(0, 0);
    trans_cw = pose_cw.block<3, 1>(0, 3);
    // The transpose equals the inverse only because the block is a rotation matrix. It must be set
    // before the centre, which uses it: with no rotation and translation (0, 0, 2), the centre is
    // (0, 0, -2).
    rot_wc = rot_cw.transpose();
    cam_center = -rot_wc * trans_cw;
}

Eigen::Vector3d frame::get_cam_center() const { return cam_center; }

Eigen::Matrix3d frame::get_rotation_inv() const { return rot_wc; }

void frame::update_orb_info() {
    n_scale_levels = extractor_left->get_num_levels();
    scale_factor = extractor_left->get_scale_factor();
    log_scale_factor = std::log(scale_factor);
    scale_factors = extractor_left->get_scale_factors();
    inv_scale_factors = extractor_left->get_inv_scale_factors();
    level_sigma_sq = extractor_left->get_level_sigma_sq();
    inv_level_sigma_sq = extractor_left->get_inv_level_sigma_sq();
}

// The right side needs extractor_right to be set beforehand, since the constructor leaves it null.
void frame::extract_orb(const image_side side, const cv::Mat& img, const cv::Mat& mask) {
    switch (side) {
        case image_side::left:
            extractor_left->extract(img, mask, keypts, descriptors);
            break;
        case image_side::right:
            extractor_right->extract(img, mask, keypts_right, descriptors_right);
            break;
        default:
            break;
    }
}

std::vector<unsigned int> frame::get_keypoints_in_cell(const float ref_x, const float ref_y,
                                                       const float margin, const int min_level,
                                                       const int max_level) const {
    // The data:: qualifier is needed because the member function hides the free function of the
    // same name.
    return data::get_keypoints_in_cell(camera, undist_keypts, keypt_grid, ref_x, ref_y, margin,
                                       min_level, max_level);
}

// The checks run in turn: projection, distance, viewing angle. On false, reproj and x_right may
// already have been written, but pred_scale_level is assigned only on success.
bool frame::can_observe(landmark* lm, const float ray_cos_thr, Eigen::Vector2d& reproj,
                        float& x_right, unsigned int& pred_scale_level) const {
    const Eigen::Vector3d pos_w = lm->get_pos_in_world();
    if (!camera->reproject_to_image(rot_cw, trans_cw, pos_w, reproj, x_right)) {
        return false;
    }

    const Eigen::Vector3d cam_to_lm_vec = pos_w - cam_center;
    const auto cam_to_lm_dist = static_cast<float>(cam_to_lm_vec.norm());
    if (cam_to_lm_dist < lm->get_min_valid_distance() ||
        lm->get_max_valid_distance() < cam_to_lm_dist) {
        return false;
    }

    const Eigen::Vector3d obs_mean_normal = lm->get_obs_mean_normal();
    // This is a cosine only if the mean normal has unit length. With a threshold of 0.5, a ray 45
    // degrees off (0.707) passes and one 75 degrees off (0.259) fails.
    const double ray_cos = cam_to_lm_vec.dot(obs_mean_normal) / cam_to_lm_vec.norm();
    if (ray_cos < ray_cos_thr) {
        return false;
    }

    pred_scale_level = lm->predict_scale_level(cam_to_lm_dist, *this);
    return true;
}

Eigen::Vector3d frame::triangulate_stereo(const unsigned int idx) const {
    Eigen::Vector3d pos_c;
    if (!back_project_stereo(camera, depths, undist_keypts, idx, pos_c)) {
        // The zero vector stands for "no point", so callers must tell it apart from a real
        // position.
        return Eigen::Vector3d::Zero();
    }
    // Camera to world: with no rotation and centre (0, 0, -2), the camera point (0.4, 0, 2) maps
    // to (0.4, 0, 0).
    return rot_wc * pos_c + cam_center;
}

}  // namespace data
}  // namespace kestrel
