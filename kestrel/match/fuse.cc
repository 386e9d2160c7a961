#include "kestrel/match/fuse.h"

#include "kestrel/camera/base.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"

namespace kestrel {
namespace match {

namespace {

// The 95 % chi-square quantiles of 2 and 3 degrees of freedom, as floats widened to double.
constexpr double chi_sq_2D = 5.991459846496582;
constexpr double chi_sq_3D = 7.814730167388916;

// Where a landmark falls in a keyframe and at which pyramid level it should be seen there.
struct projected_landmark {
    Eigen::Vector2d reproj;
    float x_right = 0.0f;
    int pred_scale_level = 0;
    std::vector<unsigned int> candidate_indices;
};

// Projects with (rot_cw, trans_cw) and applies the distance range and the view-angle test (at
// most 60 degrees from the mean normal); false when the landmark is out of view.
bool project_landmark(const data::keyframe* keyfrm, const data::landmark* lm,
                      const Eigen::Matrix3d& rot_cw, const Eigen::Vector3d& trans_cw,
                      const Eigen::Vector3d& cam_center, const float margin,
                      projected_landmark& projected) {
    const Eigen::Vector3d pos_w = lm->get_pos_in_world();
    if (!keyfrm->camera->reproject_to_image(rot_cw, trans_cw, pos_w, projected.reproj,
                                            projected.x_right)) {
        return false;
    }

    const Eigen::Vector3d cam_to_lm_vec = pos_w - cam_center;
    const double cam_to_lm_dist = cam_to_lm_vec.norm();
    if (cam_to_lm_dist < lm->get_min_valid_distance() ||
        lm->get_max_valid_distance() < cam_to_lm_dist) {
        return false;
    }
    if (cam_to_lm_vec.dot(lm->get_obs_mean_normal()) < 0.5 * cam_to_lm_dist) {
        return false;
    }

    projected.pred_scale_level =
        static_cast<int>(lm->predict_scale_level(static_cast<float>(cam_to_lm_dist), *keyfrm));
    const float radius = margin * keyfrm->scale_factors.at(projected.pred_scale_level);
    projected.candidate_indices = keyfrm->get_keypoints_in_cell(
        static_cast<float>(projected.reproj(0)), static_cast<float>(projected.reproj(1)), radius);
    return !projected.candidate_indices.empty();
}

// The candidate of least Hamming distance among those at the predicted level or one finer,
// optionally within the reprojection bound; -1 when none is within the strict threshold.
int find_best_keypoint(const data::keyframe* keyfrm, const data::landmark* lm,
                       const projected_landmark& projected, const bool check_reprojection) {
    const cv::Mat lm_desc = lm->get_descriptor();
    if (lm_desc.empty()) {
        return -1;
    }
    unsigned int best_hamm_dist = hamming_max_dist;
    int best_idx = -1;
    for (const auto idx : projected.candidate_indices) {
        const auto& keypt = keyfrm->undist_keypoints.at(idx);
        const int scale_level = keypt.octave;
        if (scale_level < projected.pred_scale_level - 1 ||
            projected.pred_scale_level < scale_level) {
            continue;
        }

        if (check_reprojection) {
            const double e_x = projected.reproj(0) - keypt.pt.x;
            const double e_y = projected.reproj(1) - keypt.pt.y;
            double error_sq = e_x * e_x + e_y * e_y;
            const float x_right = keyfrm->stereo_x_right.at(idx);
            const bool is_stereo = 0.0f <= x_right;
            if (is_stereo) {
                const double e_x_right = static_cast<double>(projected.x_right) - x_right;
                error_sq += e_x_right * e_x_right;
            }
            const double inv_sigma_sq = keyfrm->inv_level_sigma_sq.at(scale_level);
            if ((is_stereo ? chi_sq_3D : chi_sq_2D) < error_sq * inv_sigma_sq) {
                continue;
            }
        }

        const unsigned int hamm_dist =
            descriptor_distance(lm_desc, keyfrm->descriptors.row(static_cast<int>(idx)));
        if (hamm_dist < best_hamm_dist) {
            best_hamm_dist = hamm_dist;
            best_idx = static_cast<int>(idx);
        }
    }
    return best_hamm_dist <= hamming_thr_low ? best_idx : -1;
}

// The keypoint of `keyfrm` a landmark is fused with: projected with (rot_cw, trans_cw), in view
// and matched by `find_best_keypoint`; -1 when there is none.
int find_fusion_keypoint(const data::keyframe* keyfrm, const data::landmark* lm,
                         const Eigen::Matrix3d& rot_cw, const Eigen::Vector3d& trans_cw,
                         const Eigen::Vector3d& cam_center, const float margin,
                         const bool check_reprojection) {
    projected_landmark projected;
    if (!project_landmark(keyfrm, lm, rot_cw, trans_cw, cam_center, margin, projected)) {
        return -1;
    }
    return find_best_keypoint(keyfrm, lm, projected, check_reprojection);
}

// Links `lm` to keypoint `idx` of `keyfrm` when the keypoint holds no landmark; when it holds
// one that is not being erased, hands that one to `on_duplicate` instead.
template <typename OnDuplicate>
void link_or_resolve(data::keyframe* keyfrm, data::landmark* lm, const unsigned int idx,
                     OnDuplicate on_duplicate) {
    data::landmark* lm_in_keyfrm = keyfrm->get_landmark(idx);
    if (!lm_in_keyfrm) {
        lm->add_observation(keyfrm, idx);
        keyfrm->add_landmark(lm, idx);
    } else if (!lm_in_keyfrm->will_be_erased()) {
        on_duplicate(lm_in_keyfrm);
    }
}

}  // namespace

unsigned int fuse::merge_into_keyframe_from_set(data::keyframe* keyfrm,
                                                const std::unordered_set<data::landmark*>& lms,
                                                const float margin) const {
    return merge_into_keyframe(keyfrm, lms, margin);
}

unsigned int fuse::merge_into_keyframe_from_list(data::keyframe* keyfrm,
                                                 const std::vector<data::landmark*>& lms,
                                                 const float margin) const {
    return merge_into_keyframe(keyfrm, lms, margin);
}

template <typename T>
unsigned int fuse::merge_into_keyframe(data::keyframe* keyfrm, const T& lms,
                                       const float margin) const {
    const Eigen::Matrix3d rot_cw = keyfrm->get_rotation();
    const Eigen::Vector3d trans_cw = keyfrm->get_translation();
    const Eigen::Vector3d cam_center = keyfrm->get_cam_center();

    unsigned int num_fused = 0;
    for (data::landmark* lm : lms) {
        if (!lm || lm->will_be_erased() || lm->is_observed_in_keyframe(keyfrm)) {
            continue;
        }

        const int best_idx =
            find_fusion_keypoint(keyfrm, lm, rot_cw, trans_cw, cam_center, margin, true);
        if (best_idx < 0) {
            continue;
        }
        // The better-observed duplicate survives; a tie keeps the projected one.
        link_or_resolve(keyfrm, lm, static_cast<unsigned int>(best_idx),
                        [lm](data::landmark* lm_in_keyfrm) {
                            if (lm->get_num_observations() < lm_in_keyfrm->get_num_observations()) {
                                lm->replace(lm_in_keyfrm);
                            } else {
                                lm_in_keyfrm->replace(lm);
                            }
                        });
        ++num_fused;
    }
    return num_fused;
}

unsigned int fuse::find_duplicates_through_similarity(
    data::keyframe* keyfrm, const Eigen::Matrix4d& sim3_cw,
    const std::vector<data::landmark*>& lms_to_check, const float margin,
    std::vector<data::landmark*>& duplicated_lms) const {
    // sim3_cw = [s R | s t]: the rigid part of the similarity.
    const Eigen::Matrix3d s_rot_cw = sim3_cw.block<3, 3>(0, 0);
    const double s_cw = s_rot_cw.row(0).norm();
    const Eigen::Matrix3d rot_cw = s_rot_cw / s_cw;
    const Eigen::Vector3d trans_cw = sim3_cw.block<3, 1>(0, 3) / s_cw;
    const Eigen::Vector3d cam_center = -rot_cw.transpose() * trans_cw;

    duplicated_lms.assign(lms_to_check.size(), nullptr);
    const auto valid_lms_in_keyfrm = keyfrm->get_valid_landmarks();

    unsigned int num_fused = 0;
    for (unsigned int i = 0; i < lms_to_check.size(); ++i) {
        data::landmark* lm = lms_to_check.at(i);
        if (!lm || lm->will_be_erased() || valid_lms_in_keyfrm.count(lm)) {
            continue;
        }

        const int best_idx =
            find_fusion_keypoint(keyfrm, lm, rot_cw, trans_cw, cam_center, margin, false);
        if (best_idx < 0) {
            continue;
        }
        link_or_resolve(keyfrm, lm, static_cast<unsigned int>(best_idx),
                        [&duplicated_lms, i](data::landmark* lm_in_keyfrm) {
                            duplicated_lms.at(i) = lm_in_keyfrm;
                        });
        ++num_fused;
    }
    return num_fused;
}

}  // namespace match
}  // namespace kestrel
