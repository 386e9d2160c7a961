#ifndef KESTREL_INITIALIZE_PERSPECTIVE_H
#define KESTREL_INITIALIZE_PERSPECTIVE_H

#include <vector>

#include <Eigen/Core>

#include "kestrel/initialize/base.h"

namespace kestrel {
namespace initialize {

// The two-view initialiser of pinhole-type cameras: a homography and a fundamental matrix are
// estimated concurrently on the same matches, and the homography is decomposed when it explains
// the matches clearly better (S_H / (S_H + S_F) > 0.4), the fundamental matrix otherwise.
class perspective : public base {
public:
    perspective(const data::frame& ref_frm, unsigned int num_ransac_iters,
                unsigned int min_num_triangulated, float parallax_deg_thr, float reproj_err_thr);

    ~perspective() override;

    bool initialize(const data::frame& cur_frm,
                    const std::vector<int>& ref_matches_with_cur) override;

    // The 3x3 camera matrix of a perspective or fisheye camera; throws std::runtime_error for a
    // model that has none.
    static Eigen::Matrix3d lookup_camera_matrix(const camera::base* camera);

protected:
    // The RANSAC results that the choice between the two models reads.
    struct model_estimates {
        bool homography_is_valid = false;
        double homography_score = 0.0;
        Eigen::Matrix3d homography = Eigen::Matrix3d::Zero();
        std::vector<bool> homography_inliers;
        bool fundamental_is_valid = false;
        double fundamental_score = 0.0;
        Eigen::Matrix3d fundamental = Eigen::Matrix3d::Zero();
        std::vector<bool> fundamental_inliers;
    };

    void set_current_frame(const data::frame& cur_frm,
                           const std::vector<int>& ref_matches_with_cur);

    // Chooses the model by the score ratio and reconstructs with it; a chosen homography that
    // fails does not fall back to the fundamental matrix.
    bool reconstruct_with_chosen_model(const model_estimates& estimates);

    const Eigen::Matrix3d ref_cam_matrix_;
    Eigen::Matrix3d cur_cam_matrix_ = Eigen::Matrix3d::Identity();
};

}  // namespace initialize
}  // namespace kestrel

#endif  // KESTREL_INITIALIZE_PERSPECTIVE_H
