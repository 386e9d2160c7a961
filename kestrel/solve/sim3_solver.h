#ifndef KESTREL_SOLVE_SIM3_SOLVER_H
#define KESTREL_SOLVE_SIM3_SOLVER_H

#include <random>
#include <vector>

#include <Eigen/Core>
#include <Eigen/StdVector>

namespace kestrel {
namespace data {
class keyframe;
class landmark;
}  // namespace data

namespace solve {

// RANSAC over landmark correspondences between two keyframes for the similarity
// X1 = s12 R12 X2 + t12 between their camera frames. Each hypothesis is solved from three
// correspondences in closed form (Horn's absolute orientation with unit quaternions); a
// correspondence is an inlier when its points reproject into both keyframes within the
// chi-square bound 9.21034 sigma^2 of their keypoints' levels (2 degrees of freedom, 99 %).
// Of the hypotheses with enough inliers, the one of least squared reprojection error over that
// bound, each capped at 1 (MSAC), is kept: a similarity that many correspondences fit only
// loosely, as a rotation fits a narrow strip of a wall seen from two places, loses to the one
// that they fit closely.
class sim3_solver {
public:
    // `matched_lms_in_keyfrm_2[i1]` is the landmark of keyframe 2 matched to keypoint i1 of
    // keyframe 1, or null; a list shorter than keyframe 1's landmark slots raises
    // std::out_of_range.
    sim3_solver(data::keyframe* keyfrm_1, data::keyframe* keyfrm_2,
                const std::vector<data::landmark*>& matched_lms_in_keyfrm_2, bool fix_scale,
                unsigned int min_num_inliers);
    virtual ~sim3_solver();

    // Draws `num_ransac_iter` hypotheses and keeps, of those with at least the minimum number of
    // inliers, the one of least capped error (the first on a tie); valid when there is one.
    void run_ransac(unsigned int num_ransac_iter);
    // The same with the samples drawn from `engine` (the run above makes a fresh,
    // nondeterministically seeded one), so that a caller can repeat a run.
    void run_ransac(unsigned int num_ransac_iter, std::mt19937& engine);

    bool has_solution() const { return solution_is_valid_; }
    // The best similarity from keyframe 2's camera frame to keyframe 1's; zero without a solution.
    Eigen::Matrix3d get_best_rotation() const { return best_rot_12_; }
    Eigen::Vector3d get_best_translation() const { return best_trans_12_; }
    float get_best_scale() const { return best_scale_12_; }
    // Inliers of the hypothesis kept; without a solution the most that any hypothesis had.
    unsigned int get_best_num_inliers() const { return best_num_inliers_; }

private:
    using vector3d_list = std::vector<Eigen::Vector3d, Eigen::aligned_allocator<Eigen::Vector3d>>;
    using vector2d_list = std::vector<Eigen::Vector2d, Eigen::aligned_allocator<Eigen::Vector2d>>;

    // The similarity between the columns of pts_1 and those of pts_2, both ways.
    void compute_similarity(const Eigen::Matrix3d& pts_1, const Eigen::Matrix3d& pts_2,
                            Eigen::Matrix3d& rot_12, Eigen::Vector3d& trans_12, float& scale_12,
                            Eigen::Matrix3d& rot_21, Eigen::Vector3d& trans_21,
                            float& scale_21) const;
    // The inliers of a hypothesis, and in `capped_error` the sum over both directions of every
    // correspondence of min(d^2 / bound, 1), 1 for a point that does not project.
    unsigned int count_inliers(const Eigen::Matrix3d& rot_12, const Eigen::Vector3d& trans_12,
                               float scale_12, const Eigen::Matrix3d& rot_21,
                               const Eigen::Vector3d& trans_21, float scale_21,
                               std::vector<bool>& inliers, double& capped_error) const;
    // Projections of s R X + t into the keyframe's image; NaN where the camera cannot project.
    static void project_into_other_keyframe(const vector3d_list& pts, vector2d_list& reprojected,
                                            const Eigen::Matrix3d& rot,
                                            const Eigen::Vector3d& trans, float scale,
                                            const data::keyframe* keyfrm);
    static void project_into_own_keyframe(const vector3d_list& pts, vector2d_list& reprojected,
                                          const data::keyframe* keyfrm);

    data::keyframe* keyfrm_1_;
    data::keyframe* keyfrm_2_;
    bool fix_scale_;
    vector3d_list common_pts_in_keyfrm_1_;
    vector3d_list common_pts_in_keyfrm_2_;
    std::vector<float> chi_sq_x_sigma_sq_1_;
    std::vector<float> chi_sq_x_sigma_sq_2_;
    unsigned int num_common_pts_ = 0;
    bool solution_is_valid_ = false;
    Eigen::Matrix3d best_rot_12_ = Eigen::Matrix3d::Zero();
    Eigen::Vector3d best_trans_12_ = Eigen::Vector3d::Zero();
    float best_scale_12_ = 0.0f;
    unsigned int best_num_inliers_ = 0;
    vector2d_list reprojected_1_;
    vector2d_list reprojected_2_;
    unsigned int min_num_inliers_;

public:
    EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};

}  // namespace solve
}  // namespace kestrel

#endif  // KESTREL_SOLVE_SIM3_SOLVER_H
