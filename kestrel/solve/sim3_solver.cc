/*
 * Collects the landmark pairs that two keyframes share, moves each point into its own camera
 * frame, and searches for the similarity between the two frames by RANSAC. The constructor fills
 * parallel lists of points, own projections and pixel bounds, which a run only reads, so one
 * solver can run repeatedly. A run passes three lambdas to run_ransac_loop: one solves three pairs
 * in closed form, one projects every pair both ways and scores it, one compares scores. The result
 * members are cleared at the start of a run and written again at its end.
 */
#include "kestrel/solve/sim3_solver.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>

#include "kestrel/camera/base.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/solve/ransac_loop.h"
#include "kestrel/util/random_array.h"

namespace kestrel {
namespace solve {

namespace {

// Chi-square value of 2 degrees of freedom at 99 %.
constexpr float chi_sq_2d = 9.21034f;

// The camera's projection of a point, or NaN when it has none (a point behind a pinhole camera),
// so that such a correspondence never passes an inlier bound.
Eigen::Vector2d reproject(const camera::base* camera, const Eigen::Matrix3d& rot,
                          const Eigen::Vector3d& trans, const Eigen::Vector3d& pos) {
    // The status of the camera call is not read: NaN remains exactly when the call leaves reproj
    // untouched. x_right only fills the parameter list.
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    Eigen::Vector2d reproj(nan, nan);
    float x_right = 0.0f;
    camera->reproject_to_image(rot, trans, pos, reproj, x_right);
    return reproj;
}

// A squared distance over its bound, capped at 1 (and 1 for NaN: no projection).
double capped_share(const double dist_sq, const float bound) {
    // With a bound of 10, a squared distance of 2.5 gives 0.25, and 10 or 400 both give 1, so a
    // gross outlier costs no more than a marginal one.
    return dist_sq < bound ? dist_sq / bound : 1.0;
}

}  // namespace

sim3_solver::sim3_solver(data::keyframe* keyfrm_1, data::keyframe* keyfrm_2,
                         const std::vector<data::landmark*>& matched_lms_in_keyfrm_2,
                         const bool fix_scale, const unsigned int min_num_inliers)
    : keyfrm_1_(keyfrm_1),
      keyfrm_2_(keyfrm_2),
      fix_scale_(fix_scale),
      min_num_inliers_(min_num_inliers) {
    const std::vector<data::landmark*> lms_1 = keyfrm_1_->get_landmarks();
    // A longer list is accepted; entries past keyframe 1's slots are never looked at, since the
    // loop below runs over lms_1.
    if (matched_lms_in_keyfrm_2.size() < lms_1.size()) {
        throw std::out_of_range("fewer matched landmarks than landmark slots of keyframe 1");
    }
    // Both poses are read once, so that all points of a keyframe go through the same pose.
    const Eigen::Matrix3d rot_1w = keyfrm_1_->get_rotation();
    const Eigen::Vector3d trans_1w = keyfrm_1_->get_translation();
    const Eigen::Matrix3d rot_2w = keyfrm_2_->get_rotation();
    const Eigen::Vector3d trans_2w = keyfrm_2_->get_translation();

    const size_t size = std::min(matched_lms_in_keyfrm_2.size(), lms_1.size());
    common_pts_in_keyfrm_1_.reserve(size);
    common_pts_in_keyfrm_2_.reserve(size);
    chi_sq_x_sigma_sq_1_.reserve(size);
    chi_sq_x_sigma_sq_2_.reserve(size);

    for (size_t idx_1 = 0; idx_1 < lms_1.size(); ++idx_1) {
        data::landmark* lm_1 = lms_1[idx_1];
        data::landmark* lm_2 = matched_lms_in_keyfrm_2[idx_1];
        if (!lm_1 || !lm_2 || lm_1->will_be_erased() || lm_2->will_be_erased()) {
            continue;
        }
        // The matched landmark needs a keypoint in keyframe 2, because its octave sets the bound
        // there; a negative index drops the pair.
        const int idx_2 = lm_2->get_index_in_keyframe(keyfrm_2_);
        if (idx_2 < 0) {
            continue;
        }
        const int octave_1 = keyfrm_1_->undist_keypoints.at(idx_1).octave;
        const int octave_2 = keyfrm_2_->undist_keypoints.at(idx_2).octave;
        // From here on nothing skips the pair, so the four lists and num_common_pts_ grow together
        // and one index means the same pair in each. The bounds are squared pixel distances: a
        // level variance of 1.44 gives about 13.26.
        chi_sq_x_sigma_sq_1_.push_back(chi_sq_2d * keyfrm_1_->level_sigma_sq.at(octave_1));
        chi_sq_x_sigma_sq_2_.push_back(chi_sq_2d * keyfrm_2_->level_sigma_sq.at(octave_2));
        // The two landmarks may be different objects with different world positions; each is moved
        // by its own keyframe's pose, and the similarity is what relates the two results.
        common_pts_in_keyfrm_1_.push_back(rot_1w * lm_1->get_pos_in_world() + trans_1w);
        common_pts_in_keyfrm_2_.push_back(rot_2w * lm_2->get_pos_in_world() + trans_2w);
        ++num_common_pts_;
    }

    // These projections do not depend on a hypothesis, so they are computed once here and serve
    // count_inliers as the reference positions.
    project_into_own_keyframe(common_pts_in_keyfrm_1_, reprojected_1_, keyfrm_1_);
    project_into_own_keyframe(common_pts_in_keyfrm_2_, reprojected_2_, keyfrm_2_);
}

// The keyframes are held as plain pointers and not freed here; they must stay alive for as long as
// runs are made, since scoring reads their cameras.
sim3_solver::~sim3_solver() = default;

void sim3_solver::run_ransac(const unsigned int num_ransac_iter) {
    std::mt19937 engine = util::make_random_engine();
    run_ransac(num_ransac_iter, engine);
}

void sim3_solver::run_ransac(const unsigned int num_ransac_iter, std::mt19937& engine) {
    // A run that returns early or finds nothing must not leave the result of an earlier run
    // behind.
    best_num_inliers_ = 0;
    solution_is_valid_ = false;
    best_rot_12_.setZero();
    best_trans_12_.setZero();
    best_scale_12_ = 0.0f;

    // Three pairs are the sample size, and the loop requires at least that many items; with zero,
    // its upper index num_items - 1 would wrap around.
    if (num_common_pts_ < 3 || num_common_pts_ < min_num_inliers_) {
        return;
    }

    // A hypothesis holds the similarity both ways, which its inlier count needs.
    struct similarity {
        Eigen::Matrix3d rot_12;
        Eigen::Vector3d trans_12;
        float scale_12;
        Eigen::Matrix3d rot_21;
        Eigen::Vector3d trans_21;
        float scale_21;
    };
    // The inlier count decides whether a hypothesis is admitted, the error ranks those that are.
    struct fit {
        unsigned int num_inliers;
        double capped_error;
    };
    const auto estimate = [this](const std::vector<int>& indices) {
        Eigen::Matrix3d pts_1;
        Eigen::Matrix3d pts_2;
        // Column col of both matrices comes from the same pair, as compute_similarity matches the
        // sets column by column.
        for (int col = 0; col < 3; ++col) {
            pts_1.col(col) = common_pts_in_keyfrm_1_.at(indices.at(col));
            pts_2.col(col) = common_pts_in_keyfrm_2_.at(indices.at(col));
        }
        similarity s;
        compute_similarity(pts_1, pts_2, s.rot_12, s.trans_12, s.scale_12, s.rot_21, s.trans_21,
                           s.scale_21);
        return s;
    };
    // Without a solution, the most inliers that any hypothesis had tells how close the run came.
    unsigned int max_num_inliers = 0;
    const auto evaluate = [this, &max_num_inliers](const similarity& s,
                                                   std::vector<bool>& inliers) {
        fit f{0, 0.0};
        f.num_inliers = count_inliers(s.rot_12, s.trans_12, s.scale_12, s.rot_21, s.trans_21,
                                      s.scale_21, inliers, f.capped_error);
        max_num_inliers = std::max(max_num_inliers, f.num_inliers);
        return f;
    };
    // Of the hypotheses with enough inliers, the one that the correspondences fit best.
    const auto fits_better = [this](const fit& candidate, const fit& best) {
        // With a minimum of 20 among 40 pairs, 25 inliers at error 22 beat 30 inliers at error 26,
        // while 19 inliers lose at any error.
        return min_num_inliers_ <= candidate.num_inliers &&
               candidate.capped_error < best.capped_error;
    };
    ransac_best<similarity, fit> best;
    // The capped error is finite, so the first hypothesis with enough inliers beats infinity.
    best.score = fit{0, std::numeric_limits<double>::infinity()};
    run_ransac_loop<int>(num_common_pts_, 3, num_ransac_iter, engine, estimate, evaluate,
                         fits_better, best);
    // When nothing was kept, best.model was never assigned and must not be read; the pose members
    // stay at zero.
    if (!best.is_kept) {
        best_num_inliers_ = max_num_inliers;
        return;
    }
    solution_is_valid_ = true;
    best_num_inliers_ = best.score.num_inliers;
    best_rot_12_ = best.model.rot_12;
    best_trans_12_ = best.model.trans_12;
    best_scale_12_ = best.model.scale_12;
}

void sim3_solver::compute_similarity(const Eigen::Matrix3d& pts_1, const Eigen::Matrix3d& pts_2,
                                     Eigen::Matrix3d& rot_12, Eigen::Vector3d& trans_12,
                                     float& scale_12, Eigen::Matrix3d& rot_21,
                                     Eigen::Vector3d& trans_21, float& scale_21) const {
    // Centred point sets.
    const Eigen::Vector3d centroid_1 = pts_1.rowwise().mean();
    const Eigen::Vector3d centroid_2 = pts_2.rowwise().mean();
    // Removing the centroids cancels the translation, which leaves rotation and scale to be solved
    // first.
    const Eigen::Matrix3d ctr_pts_1 = pts_1.colwise() - centroid_1;
    const Eigen::Matrix3d ctr_pts_2 = pts_2.colwise() - centroid_2;

    // The rotation from set 1 to set 2 is the unit quaternion maximising q^T N q: the eigenvector
    // of N's largest eigenvalue, N built from the cross-covariance M = Q1 Q2^T.
    const Eigen::Matrix3d M = ctr_pts_1 * ctr_pts_2.transpose();
    // For M = diag(2, 1, 0), N is diag(3, 1, -1, -3); the largest eigenvalue 3 belongs to q = (1,
    // 0, 0, 0), the identity rotation.
    const double N11 = M(0, 0) + M(1, 1) + M(2, 2);
    const double N12 = M(1, 2) - M(2, 1);
    const double N13 = M(2, 0) - M(0, 2);
    const double N14 = M(0, 1) - M(1, 0);
    const double N22 = M(0, 0) - M(1, 1) - M(2, 2);
    const double N23 = M(0, 1) + M(1, 0);
    const double N24 = M(2, 0) + M(0, 2);
    const double N33 = -M(0, 0) + M(1, 1) - M(2, 2);
    const double N34 = M(1, 2) + M(2, 1);
    const double N44 = -M(0, 0) - M(1, 1) + M(2, 2);
    Eigen::Matrix4d N;
    N << N11, N12, N13, N14,  //
        N12, N22, N23, N24,   //
        N13, N23, N33, N34,   //
        N14, N24, N34, N44;

    // N is real and symmetric, so its eigenvalues are real, but this general solver returns
    // complex types in no sorted order; hence the real parts and the search for the maximum.
    const Eigen::EigenSolver<Eigen::Matrix4d> eigensolver(N, true);
    const Eigen::Vector4cd eigenvalues = eigensolver.eigenvalues();
    int max_idx = 0;
    for (int i = 1; i < 4; ++i) {
        if (eigenvalues(max_idx).real() <= eigenvalues(i).real()) {
            max_idx = i;
        }
    }
    Eigen::Vector4d q = eigensolver.eigenvectors().col(max_idx).real();
    const double q_norm = q.norm();
    if (0.0 < q_norm) {
        q /= q_norm;
    }
    // The Eigen constructor takes the scalar part first, which is q(0) in the layout of N. The
    // sign of the eigenvector does not matter, as q and -q give the same rotation.
    rot_21 = Eigen::Quaterniond(q(0), q(1), q(2), q(3)).normalized().toRotationMatrix();

    if (fix_scale_) {
        scale_21 = 1.0f;
    } else {
        // Least-squares scale of the rotated set 1 onto set 2.
        const Eigen::Matrix3d rot_ctr_pts_1 = rot_21 * ctr_pts_1;
        // The sum of elementwise products equals the sum of the dot products of paired points. If
        // set 2 is set 1 rotated and doubled, with a squared norm of 6 for set 1, this is 12 and
        // the scale 2.
        const double numerator = ctr_pts_2.cwiseProduct(rot_ctr_pts_1).sum();
        const double denominator = ctr_pts_1.squaredNorm();
        scale_21 = static_cast<float>(numerator / denominator);
    }
    // Chosen so that centroid 1 lands exactly on centroid 2; it therefore needs the final rotation
    // and scale.
    trans_21 = centroid_2 - static_cast<double>(scale_21) * rot_21 * centroid_1;

    // Inverse of X2 = s21 R21 X1 + t21. With s21 = 2, no rotation and t21 = (4, 0, 0), s12 is 0.5
    // and t12 is (-2, 0, 0), which takes (6, 0, 0) back to (1, 0, 0).
    rot_12 = rot_21.transpose();
    scale_12 = 1.0f / scale_21;
    trans_12 = -static_cast<double>(scale_12) * rot_12 * trans_21;
}

unsigned int sim3_solver::count_inliers(const Eigen::Matrix3d& rot_12,
                                        const Eigen::Vector3d& trans_12, const float scale_12,
                                        const Eigen::Matrix3d& rot_21,
                                        const Eigen::Vector3d& trans_21, const float scale_21,
                                        std::vector<bool>& inliers, double& capped_error) const {
    // The caller reuses the flag vector between hypotheses, so it is sized and cleared on each
    // call.
    inliers.assign(num_common_pts_, false);
    capped_error = 0.0;

    vector2d_list reprojected_1_in_keyfrm_2;
    project_into_other_keyframe(common_pts_in_keyfrm_1_, reprojected_1_in_keyfrm_2, rot_21,
                                trans_21, scale_21, keyfrm_2_);
    vector2d_list reprojected_2_in_keyfrm_1;
    project_into_other_keyframe(common_pts_in_keyfrm_2_, reprojected_2_in_keyfrm_1, rot_12,
                                trans_12, scale_12, keyfrm_1_);

    unsigned int num_inliers = 0;
    for (unsigned int i = 0; i < num_common_pts_; ++i) {
        // NaN distances (unprojectable points) fail both comparisons.
        const double dist_sq_1 = (reprojected_2_[i] - reprojected_1_in_keyfrm_2[i]).squaredNorm();
        const double dist_sq_2 = (reprojected_1_[i] - reprojected_2_in_keyfrm_1[i]).squaredNorm();
        // The bounds are crossed on purpose: dist_sq_1 is measured in keyframe 2's image and takes
        // keyframe 2's bound, and the other way round. Both directions must pass.
        if (dist_sq_1 < chi_sq_x_sigma_sq_2_[i] && dist_sq_2 < chi_sq_x_sigma_sq_1_[i]) {
            inliers[i] = true;
            ++num_inliers;
        }
        // Outliers add to the error too, each pair between 0 and 2: shares of 0.25 and 1 add 1.25
        // although the pair is no inlier.
        capped_error += capped_share(dist_sq_1, chi_sq_x_sigma_sq_2_[i]) +
                        capped_share(dist_sq_2, chi_sq_x_sigma_sq_1_[i]);
    }
    return num_inliers;
}

void sim3_solver::project_into_other_keyframe(const vector3d_list& pts, vector2d_list& reprojected,
                                              const Eigen::Matrix3d& rot,
                                              const Eigen::Vector3d& trans, const float scale,
                                              const data::keyframe* keyfrm) {
    // The camera call takes only a rotation and a translation, so the scale is folded into the
    // matrix, which is then no pure rotation unless the scale is 1.
    const Eigen::Matrix3d scaled_rot = static_cast<double>(scale) * rot;
    reprojected.clear();
    reprojected.reserve(pts.size());
    for (const Eigen::Vector3d& pt : pts) {
        reprojected.push_back(reproject(keyfrm->camera, scaled_rot, trans, pt));
    }
}

void sim3_solver::project_into_own_keyframe(const vector3d_list& pts, vector2d_list& reprojected,
                                            const data::keyframe* keyfrm) {
    reprojected.clear();
    reprojected.reserve(pts.size());
    for (const Eigen::Vector3d& pt : pts) {
        // The points are already in this keyframe's camera frame, so the identity pose projects
        // them unchanged.
        reprojected.push_back(
            reproject(keyfrm->camera, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), pt));
    }
}

}  // namespace solve
}  // namespace kestrel
