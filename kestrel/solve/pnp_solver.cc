/*
 * Estimates a world-to-camera pose from matched bearings and world points, rejecting outliers by
 * RANSAC. Samples of four are loaded into flat member arrays, solved by EPnP and scored by how
 * many bearings agree in angle; the winner can be solved again from its inliers. An EPnP solve
 * expresses the world points as weights of four control points, recovers those points in the
 * camera frame from a null space and aligns the two point sets. Its steps pass their results
 * through shared members, so they must run in the order compute_pose_epnp gives them, after the
 * correspondences are loaded.
 */
#include "kestrel/solve/pnp_solver.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <utility>

#include <spdlog/spdlog.h>
#include <Eigen/LU>
#include <Eigen/SVD>

#include "kestrel/feature/orb_extractor.h"
#include "kestrel/solve/ransac_loop.h"
#include "kestrel/util/random_array.h"

namespace kestrel {
namespace solve {

namespace {

// The control-point pairs of the distance constraints, in row order.
constexpr int pair_a[6] = {0, 0, 0, 1, 1, 2};
// Read downwards, the pairs are 0-1, 0-2, 0-3, 1-2, 1-3 and 2-3. L and rho are both built from
// these tables, so row r means the same pair in each.
constexpr int pair_b[6] = {1, 2, 3, 2, 3, 3};

// Least-squares solution of the columns `cols` of L times B = rho.
template <int N>
Eigen::Matrix<double, N, 1> solve_columns(const Eigen::Matrix<double, 6, 10>& L,
                                          const Eigen::Matrix<double, 6, 1>& rho,
                                          const int (&cols)[N]) {
    // The products of betas are treated as N independent unknowns, which makes the six quadratic
    // constraints linear. The result therefore only approximates the betas and needs refining.
    Eigen::Matrix<double, 6, N> sub;
    for (int c = 0; c < N; ++c) {
        sub.col(c) = L.col(cols[c]);
    }
    // The SVD solve returns the smallest least-squares solution when the chosen columns are not
    // independent, so no separate rank test is needed here.
    const Eigen::JacobiSVD<Eigen::Matrix<double, 6, N>> svd(
        sub, Eigen::ComputeFullU | Eigen::ComputeFullV);
    return svd.solve(rho);
}

// beta0 and beta1 from B0 (beta0 squared), B1 (beta0 beta1, its sign) and B2 (beta1 squared).
void first_two_betas(const double b0, const double b1, const double b2, double* betas) {
    // Noise can make the fitted square negative, in which case the root is taken of its opposite.
    // The second beta becomes 0 when its square has the other sign.
    if (b0 < 0.0) {
        betas[0] = std::sqrt(-b0);
        betas[1] = b2 < 0.0 ? std::sqrt(-b2) : 0.0;
    } else {
        betas[0] = std::sqrt(b0);
        betas[1] = b2 > 0.0 ? std::sqrt(b2) : 0.0;
    }
    // The roots carry no sign, so the sign of the product goes to the first beta: 4, -6, 9 gives
    // -2 and 3, whose product is -6.
    if (b1 < 0.0) {
        betas[0] = -betas[0];
    }
}

}  // namespace

pnp_solver::pnp_solver(const camera::eigen_alloc_vector_3d& bearings,
                       const std::vector<cv::KeyPoint>& keypts,
                       const camera::eigen_alloc_vector_3d& points_w,
                       const std::vector<float>& scale_factors, const unsigned int min_num_inliers)
    : num_matches_(static_cast<unsigned int>(bearings.size())),
      valid_bearings_(bearings),
      valid_points_(points_w),
      min_num_inliers_(min_num_inliers) {
    spdlog::debug("CONSTRUCT: solve::pnp_solver");
    // Entry i of all three lists describes the same match, and the later loops index them together
    // without further checks.
    if (keypts.size() != bearings.size() || points_w.size() != bearings.size()) {
        throw std::invalid_argument("pnp_solver: bearings, keypoints and points differ in number");
    }
    // The angular limit of a correspondence is its level's scale factor in degrees, through the
    // same cosine approximation as the descriptors use.
    max_cos_errors_.reserve(num_matches_);
    for (const auto& keypt : keypts) {
        if (keypt.octave < 0) {
            throw std::out_of_range("pnp_solver: negative keypoint octave");
        }
        // An octave past the end of the scale table throws here too, so a constructed solver has
        // one limit for each match.
        const float scale = scale_factors.at(static_cast<std::size_t>(keypt.octave));
        // Coarser levels get a wider limit: a scale factor of 2 allows 2 degrees, about 0.0349
        // rad.
        const auto angle = static_cast<float>(scale * 0.017453292519943295);
        max_cos_errors_.push_back(feature::fast_cos(angle));
    }
}

pnp_solver::~pnp_solver() { spdlog::debug("DESTRUCT: solve::pnp_solver"); }

void pnp_solver::run_ransac(const unsigned int max_num_iter, const bool recompute) {
    // The engine lives for this call only; the other overload lets the caller supply one and keep
    // its state between runs.
    std::mt19937 engine = util::make_random_engine();
    run_ransac(max_num_iter, recompute, engine);
}

void pnp_solver::run_ransac(const unsigned int max_num_iter, const bool recompute,
                            std::mt19937& engine) {
    constexpr unsigned int min_set_size = 4;
    // Only the valid flag is cleared on this path. The pose and the inlier flags keep whatever
    // they held before the call.
    if (num_matches_ < min_set_size || num_matches_ < min_num_inliers_) {
        solution_is_valid_ = false;
        return;
    }

    // Each sample of four is solved by EPnP and scored by its inlier count; only a strictly
    // larger count replaces the best, so a pose with no inlier is never kept.
    struct pose {
        Eigen::Matrix3d rot_cw;
        Eigen::Vector3d trans_cw;
    };
    // Loads one sample into the member arrays and solves it. Each index picks the point and the
    // bearing of the same match.
    const auto estimate = [this](const std::vector<unsigned int>& indices) {
        // The count must return to 0 for each sample: appending writes at the count and ignores
        // anything beyond the capacity, so a leftover count of 4 would make the next sample be
        // dropped whole.
        num_correspondences_ = 0;
        reserve_correspondences(min_set_size);
        for (const auto i : indices) {
            append_correspondence(valid_points_[i], valid_bearings_[i]);
        }
        pose hypothesis;
        compute_pose_epnp(hypothesis.rot_cw, hypothesis.trans_cw);
        return hypothesis;
    };
    const auto count_inliers = [this](const pose& hypothesis, std::vector<bool>& is_inlier) {
        return count_pose_inliers(hypothesis.rot_cw, hypothesis.trans_cw, is_inlier);
    };
    // The starting model is the stored pose with a score of 0 and no inliers, so a run in which no
    // hypothesis wins writes the same pose back.
    ransac_best<pose, unsigned int> best{false, pose{best_rot_cw_, best_trans_cw_}, 0,
                                         std::vector<bool>(num_matches_, false)};
    run_ransac_loop(num_matches_, min_set_size, max_num_iter, engine, estimate, count_inliers,
                    std::greater<unsigned int>(), best);
    best_rot_cw_ = best.model.rot_cw;
    best_trans_cw_ = best.model.trans_cw;
    is_inlier_match_ = std::move(best.is_inlier);
    const unsigned int max_num_inliers = best.score;

    // The comparison is strict: with min_num_inliers_ at 10, ten inliers do not make the solution
    // valid and eleven do.
    solution_is_valid_ = min_num_inliers_ < max_num_inliers;
    if (!recompute || !solution_is_valid_) {
        return;
    }

    num_correspondences_ = 0;
    // The best score is the inlier count itself, so the arrays have room for every flagged match.
    reserve_correspondences(max_num_inliers);
    for (unsigned int i = 0; i < num_matches_; ++i) {
        if (is_inlier_match_.at(i)) {
            append_correspondence(valid_points_[i], valid_bearings_[i]);
        }
    }
    // The refit replaces only the pose. The inlier flags and the valid flag stay those of the
    // winning sample.
    compute_pose_epnp(best_rot_cw_, best_trans_cw_);
}

unsigned int pnp_solver::count_pose_inliers(const Eigen::Matrix3d& rot_cw,
                                            const Eigen::Vector3d& trans_cw,
                                            std::vector<bool>& is_inlier) const {
    // Resets the flags left by an earlier hypothesis, so the loop below only has to set the
    // inliers.
    is_inlier.assign(num_matches_, false);
    unsigned int num_inliers = 0;
    for (unsigned int i = 0; i < num_matches_; ++i) {
        const Eigen::Vector3d pos_c = rot_cw * valid_points_[i] + trans_cw;
        // The stored bearing is taken as unit length; a non-finite cosine fails the test.
        const double cos = pos_c.dot(valid_bearings_[i]) / pos_c.norm();
        // The stored limit is a lower bound on the cosine, because a larger cosine means a smaller
        // angle. A point on the opposite side of the camera from its bearing has a negative cosine
        // and fails a limit of a few degrees.
        if (cos > static_cast<double>(max_cos_errors_[i])) {
            is_inlier[i] = true;
            ++num_inliers;
        }
    }
    return num_inliers;
}

// Sizes the arrays for one solve and clears them. Each correspondence takes three world
// coordinates, two image coordinates, four weights, three camera coordinates and one sign. The
// number loaded is not touched, so the caller resets it.
void pnp_solver::reserve_correspondences(const unsigned int capacity) {
    max_num_correspondences_ = capacity;
    pws_.assign(3 * static_cast<std::size_t>(capacity), 0.0);
    us_.assign(2 * static_cast<std::size_t>(capacity), 0.0);
    alphas_.assign(4 * static_cast<std::size_t>(capacity), 0.0);
    pcs_.assign(3 * static_cast<std::size_t>(capacity), 0.0);
    signs_.assign(capacity, 1);
}

void pnp_solver::append_correspondence(const Eigen::Vector3d& pos_w,
                                       const Eigen::Vector3d& bearing) {
    // A bearing parallel to the image plane has no normalised image point.
    if (bearing(2) == 0.0 || max_num_correspondences_ <= num_correspondences_) {
        return;
    }
    // Entries are packed by the running count, not by match index. A skipped bearing leaves no
    // gap, but the solve then has fewer correspondences than were offered.
    const std::size_t n = num_correspondences_;
    pws_[3 * n] = pos_w(0);
    pws_[3 * n + 1] = pos_w(1);
    pws_[3 * n + 2] = pos_w(2);
    us_[2 * n] = bearing(0) / bearing(2);
    us_[2 * n + 1] = bearing(1) / bearing(2);
    // The division by the third component loses the direction: (1, 2, 2) and (-1, -2, -2) both
    // give (0.5, 1). The sign is kept so that compute_pose_from_betas can tell them apart.
    signs_[n] = bearing(2) > 0.0 ? 1 : -1;
    ++num_correspondences_;
}

// Runs one EPnP solve over the loaded correspondences and returns the mean reprojection error of
// the chosen pose. On bad input the pose and the error are NaN, so the caller needs no separate
// failure path.
double pnp_solver::compute_pose_epnp(Eigen::Matrix3d& rot_cw, Eigen::Vector3d& trans_cw) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // Nothing appended, or a world point that is not finite (a corrupt landmark): no pose, and
    // one that scores no inlier.
    const auto is_finite = [](const double v) { return std::isfinite(v); };
    if (num_correspondences_ == 0 ||
        !std::all_of(pws_.begin(), pws_.begin() + 3 * num_correspondences_, is_finite) ||
        !std::all_of(us_.begin(), us_.begin() + 2 * num_correspondences_, is_finite)) {
        rot_cw.setConstant(nan);
        trans_cw.setConstant(nan);
        return nan;
    }

    // The weights are computed relative to the control points, so these must be chosen first.
    select_control_points();
    compute_barycentric_coordinates();

    // Two equations for each correspondence, in twelve unknowns: the camera coordinates of the
    // four control points.
    Eigen::MatrixXd M(2 * num_correspondences_, 12);
    fill_measurement_rows(M);
    // The product is 12 by 12 whatever the number of correspondences, so the decomposition costs
    // the same for a sample as for a large inlier set.
    const Eigen::Matrix<double, 12, 12> MtM = M.transpose() * M;
    if (!MtM.allFinite()) {
        // Degenerate samples (coincident world points) give infinite barycentric weights.
        rot_cw.setConstant(nan);
        trans_cw.setConstant(nan);
        return nan;
    }
    // The null space of M, from the singular value decomposition of M^T M: its singular values
    // come in descending order, so column 11 - k holds e_k. Within a null space of more than one
    // dimension (a 4-point sample has four) any basis is exact, but the Gauss-Newton steps from
    // the approximate weights converge more often from the SVD's basis than from that of a
    // symmetric eigensolver.
    const Eigen::JacobiSVD<Eigen::Matrix<double, 12, 12>> svd(MtM, Eigen::ComputeFullU);
    // Despite its name this is U, not its transpose: the singular vectors are its columns.
    const Eigen::Matrix<double, 12, 12>& ut = svd.matrixU();

    Eigen::Matrix<double, 6, 10> L;
    compute_constraint_matrix(ut, L);
    Eigen::Matrix<double, 6, 1> rho;
    compute_rho(rho);

    // Three starting guesses, built from all four, the first two and the first three null vectors,
    // are refined and turned into poses separately. Each keeps its own result because the next one
    // overwrites the shared camera-frame arrays.
    double betas[3][4];
    Eigen::Matrix3d rots[3];
    Eigen::Vector3d transes[3];
    double errors[3];

    approximate_betas_four(L, rho, betas[0]);
    refine_betas_gauss_newton(L, rho, betas[0]);
    errors[0] = compute_pose_from_betas(ut, betas[0], rots[0], transes[0]);

    approximate_betas_two(L, rho, betas[1]);
    refine_betas_gauss_newton(L, rho, betas[1]);
    errors[1] = compute_pose_from_betas(ut, betas[1], rots[1], transes[1]);

    approximate_betas_three(L, rho, betas[2]);
    refine_betas_gauss_newton(L, rho, betas[2]);
    errors[2] = compute_pose_from_betas(ut, betas[2], rots[2], transes[2]);

    // Strict comparisons keep the earlier candidate on a tie, and a NaN error in the second or
    // third candidate never wins.
    int chosen = 0;
    if (errors[1] < errors[0]) {
        chosen = 1;
    }
    if (errors[2] < errors[chosen]) {
        chosen = 2;
    }
    rot_cw = rots[chosen];
    trans_cw = transes[chosen];
    return errors[chosen];
}

// Chooses the four control points in the world frame: the centroid, then one point along each
// principal direction. compute_rho later takes their mutual distances as the lengths the
// camera-frame solution must reproduce.
void pnp_solver::select_control_points() {
    const unsigned int n = num_correspondences_;
    // The first control point is the centroid of the world points.
    for (int k = 0; k < 3; ++k) {
        cws_[0][k] = 0.0;
    }
    for (unsigned int i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k) {
            cws_[0][k] += pws_[3 * i + k];
        }
    }
    for (int k = 0; k < 3; ++k) {
        cws_[0][k] /= n;
    }

    // The others lie along the principal directions of the centred points, at their spread.
    Eigen::MatrixXd PW0(n, 3);
    for (unsigned int i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k) {
            PW0(i, k) = pws_[3 * i + k] - cws_[0][k];
        }
    }
    // The singular values of this scatter matrix are the sums of squared offsets along the
    // principal directions, in descending order.
    const Eigen::Matrix3d PW0tPW0 = PW0.transpose() * PW0;
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(PW0tPW0, Eigen::ComputeFullU);
    const Eigen::Vector3d dc = svd.singularValues();
    const Eigen::Matrix3d uct = svd.matrixU();
    for (int j = 1; j < 4; ++j) {
        // Dividing by n gives the root mean square offset: two points at -1 and 1 on an axis have
        // a sum of 2, so k is 1.
        const double k = std::sqrt(dc(j - 1) / n);
        for (int l = 0; l < 3; ++l) {
            cws_[j][l] = cws_[0][l] + k * uct(l, j - 1);
        }
    }
}

// Finds, for each world point, four weights that sum to 1 and rebuild it from the control points.
// A rigid motion leaves such weights unchanged, so the same ones apply in the camera frame.
void pnp_solver::compute_barycentric_coordinates() {
    Eigen::Matrix3d cc;
    for (int i = 0; i < 3; ++i) {
        for (int j = 1; j < 4; ++j) {
            // Column j - 1 is the offset of control point j from the centroid. Solving against
            // these columns gives the last three weights directly.
            cc(i, j - 1) = cws_[j][i] - cws_[0][i];
        }
    }
    const Eigen::Matrix3d cc_inv = cc.inverse();
    for (unsigned int i = 0; i < num_correspondences_; ++i) {
        const Eigen::Vector3d d(pws_[3 * i] - cws_[0][0], pws_[3 * i + 1] - cws_[0][1],
                                pws_[3 * i + 2] - cws_[0][2]);
        const Eigen::Vector3d a = cc_inv * d;
        alphas_[4 * i + 1] = a(0);
        alphas_[4 * i + 2] = a(1);
        alphas_[4 * i + 3] = a(2);
        // The first weight takes the remainder so that the sum is 1. A point at the centroid has d
        // = 0 and gets the weights 1, 0, 0, 0.
        alphas_[4 * i] = 1.0 - a(0) - a(1) - a(2);
    }
}

// Writes two rows for each correspondence. With camera point (x, y, z) the projection u = x / z
// becomes x - u z = 0, and x and z are weighted sums over the control points, which makes the
// equation linear in their coordinates.
void pnp_solver::fill_measurement_rows(Eigen::MatrixXd& M) const {
    for (unsigned int i = 0; i < num_correspondences_; ++i) {
        const double u = us_[2 * i];
        const double v = us_[2 * i + 1];
        for (int j = 0; j < 4; ++j) {
            const double alpha = alphas_[4 * i + j];
            M(2 * i, 3 * j) = alpha;
            // The zeros must be written out, because a dynamic Eigen matrix starts with undefined
            // contents.
            M(2 * i, 3 * j + 1) = 0.0;
            M(2 * i, 3 * j + 2) = -u * alpha;
            M(2 * i + 1, 3 * j) = 0.0;
            M(2 * i + 1, 3 * j + 1) = alpha;
            M(2 * i + 1, 3 * j + 2) = -v * alpha;
        }
    }
}

// Builds the left side of the distance constraints. The camera control points are a beta-weighted
// sum of the e_k, so each squared distance between two of them is quadratic in the betas, and L
// holds the coefficients of the ten products.
void pnp_solver::compute_constraint_matrix(const Eigen::Matrix<double, 12, 12>& ut,
                                           Eigen::Matrix<double, 6, 10>& L) {
    // e_k is the singular vector of the (k + 1)-th smallest singular value.
    for (int r = 0; r < 6; ++r) {
        Eigen::Vector3d d[4];
        for (int k = 0; k < 4; ++k) {
            const auto e = ut.col(11 - k);
            // Segment 3 * j of a null vector is its part for control point j, so this is the
            // vector's share of the difference between the two points of the pair.
            d[k] = e.segment<3>(3 * pair_a[r]) - e.segment<3>(3 * pair_b[r]);
        }
        // The columns follow the products in the order 00, 01, 11, 02, 12, 22, 03, 13, 23, 33.
        // Mixed products occur twice in the expanded square, hence the factor 2. The column lists
        // of the approximations and linearize_beta_constraints rely on this order.
        L(r, 0) = d[0].dot(d[0]);
        L(r, 1) = 2.0 * d[0].dot(d[1]);
        L(r, 2) = d[1].dot(d[1]);
        L(r, 3) = 2.0 * d[0].dot(d[2]);
        L(r, 4) = 2.0 * d[1].dot(d[2]);
        L(r, 5) = d[2].dot(d[2]);
        L(r, 6) = 2.0 * d[0].dot(d[3]);
        L(r, 7) = 2.0 * d[1].dot(d[3]);
        L(r, 8) = 2.0 * d[2].dot(d[3]);
        L(r, 9) = d[3].dot(d[3]);
    }
}

// Squared distances between the control points in the world frame. Rigid motion preserves them,
// which fixes the scale that the null space leaves open.
void pnp_solver::compute_rho(Eigen::Matrix<double, 6, 1>& rho) const {
    for (int r = 0; r < 6; ++r) {
        double sq = 0.0;
        for (int k = 0; k < 3; ++k) {
            const double diff = cws_[pair_a[r]][k] - cws_[pair_b[r]][k];
            sq += diff * diff;
        }
        rho(r) = sq;
    }
}

void pnp_solver::approximate_betas_four(const Eigen::Matrix<double, 6, 10>& L,
                                        const Eigen::Matrix<double, 6, 1>& rho, double* betas) {
    // The products of beta0 with each of the four betas: 00, 01, 02 and 03. One square root then
    // yields beta0, and divisions yield the others.
    constexpr int cols[4] = {0, 1, 3, 6};
    const Eigen::Vector4d b = solve_columns<4>(L, rho, cols);
    // A negative square means the whole solution came out with the opposite sign, so every product
    // is negated: -4 and 2 give beta0 = 2 and beta1 = -1.
    if (b(0) < 0.0) {
        betas[0] = std::sqrt(-b(0));
        for (int k = 1; k < 4; ++k) {
            betas[k] = -b(k) / betas[0];
        }
    } else {
        betas[0] = std::sqrt(b(0));
        for (int k = 1; k < 4; ++k) {
            betas[k] = b(k) / betas[0];
        }
    }
}

void pnp_solver::approximate_betas_two(const Eigen::Matrix<double, 6, 10>& L,
                                       const Eigen::Matrix<double, 6, 1>& rho, double* betas) {
    // The products 00, 01 and 11, as if only the first two null vectors contributed.
    constexpr int cols[3] = {0, 1, 2};
    const Eigen::Vector3d b = solve_columns<3>(L, rho, cols);
    first_two_betas(b(0), b(1), b(2), betas);
    betas[2] = 0.0;
    betas[3] = 0.0;
}

void pnp_solver::approximate_betas_three(const Eigen::Matrix<double, 6, 10>& L,
                                         const Eigen::Matrix<double, 6, 1>& rho, double* betas) {
    // The products 00, 01, 11, 02 and 12. The last is fitted but not read, since the third beta
    // follows from 02 alone.
    constexpr int cols[5] = {0, 1, 2, 3, 4};
    const Eigen::Matrix<double, 5, 1> b = solve_columns<5>(L, rho, cols);
    first_two_betas(b(0), b(1), b(2), betas);
    betas[2] = b(3) / betas[0];
    betas[3] = 0.0;
}

void pnp_solver::refine_betas_gauss_newton(const Eigen::Matrix<double, 6, 10>& L,
                                           const Eigen::Matrix<double, 6, 1>& rho, double* betas) {
    // A fixed number of steps with no convergence test; the candidates are compared by
    // reprojection error afterwards.
    constexpr int num_iter = 5;
    Eigen::Matrix<double, 6, 4> A;
    Eigen::Matrix<double, 6, 1> b;
    Eigen::Vector4d x;
    for (int iter = 0; iter < num_iter; ++iter) {
        // Both A and b are rebuilt in every step, because the solver below destroys them.
        linearize_beta_constraints(L, rho, betas, A, b);
        // A singular system yields a zero increment and keeps the estimate.
        solve_householder_qr(A, b, x);
        for (int k = 0; k < 4; ++k) {
            betas[k] += x(k);
        }
    }
}

void pnp_solver::linearize_beta_constraints(const Eigen::Matrix<double, 6, 10>& L,
                                            const Eigen::Matrix<double, 6, 1>& rho,
                                            const double* betas, Eigen::Matrix<double, 6, 4>& A,
                                            Eigen::Matrix<double, 6, 1>& b) {
    const double b0 = betas[0];
    const double b1 = betas[1];
    const double b2 = betas[2];
    const double b3 = betas[3];
    for (int r = 0; r < 6; ++r) {
        const auto l = L.row(r);
        // Each column is the derivative of L times the products by one beta: a square such as l(0)
        // b0^2 contributes 2 l(0) b0, a mixed product l(1) b0 b1 contributes l(1) b1.
        A(r, 0) = 2.0 * l(0) * b0 + l(1) * b1 + l(3) * b2 + l(6) * b3;
        A(r, 1) = l(1) * b0 + 2.0 * l(2) * b1 + l(4) * b2 + l(7) * b3;
        A(r, 2) = l(3) * b0 + l(4) * b1 + 2.0 * l(5) * b2 + l(8) * b3;
        A(r, 3) = l(6) * b0 + l(7) * b1 + l(8) * b2 + 2.0 * l(9) * b3;
        // The remaining error of the constraint at the current betas; it reaches 0 when the
        // squared distance matches rho.
        b(r) = rho(r) -
               (l(0) * b0 * b0 + l(1) * b0 * b1 + l(2) * b1 * b1 + l(3) * b0 * b2 + l(4) * b1 * b2 +
                l(5) * b2 * b2 + l(6) * b0 * b3 + l(7) * b1 * b3 + l(8) * b2 * b3 + l(9) * b3 * b3);
    }
}

// Solves the 6 by 4 least-squares system by Householder reflections, in place: A and b are
// overwritten. When a column has nothing left to reflect it returns false, with x still zero.
bool pnp_solver::solve_householder_qr(Eigen::Matrix<double, 6, 4>& A,
                                      Eigen::Matrix<double, 6, 1>& b, Eigen::Vector4d& x) {
    constexpr int nr = 6;
    constexpr int nc = 4;
    // Per call: the reflection norms and the diagonal of R.
    double a1[nc];
    double a2[nc];
    x.setZero();

    for (int k = 0; k < nc; ++k) {
        double eta = 0.0;
        for (int i = k; i < nr; ++i) {
            eta = std::max(eta, std::abs(A(i, k)));
        }
        if (eta == 0.0) {
            return false;
        }
        // Scale the column by its largest entry, then reflect it onto the diagonal.
        double sum = 0.0;
        for (int i = k; i < nr; ++i) {
            A(i, k) /= eta;
            sum += A(i, k) * A(i, k);
        }
        double sigma = std::sqrt(sum);
        // Giving sigma the sign of the diagonal entry makes the addition below grow in size, so it
        // cannot cancel digits.
        if (A(k, k) < 0.0) {
            sigma = -sigma;
        }
        A(k, k) += sigma;
        // This is half the squared length of the reflection vector, so dot / a1 is the usual
        // factor 2 v.x / v.v. For a column (3, 4, 0, ...) the scaled values give sigma 1.25 and a1
        // 2.5, and a2 is -5, minus the column's length.
        a1[k] = sigma * A(k, k);
        a2[k] = -eta * sigma;
        // The reflection is applied to the columns on the right before they are reduced
        // themselves.
        for (int j = k + 1; j < nc; ++j) {
            double dot = 0.0;
            for (int i = k; i < nr; ++i) {
                dot += A(i, k) * A(i, j);
            }
            const double tau = dot / a1[k];
            for (int i = k; i < nr; ++i) {
                A(i, j) -= tau * A(i, k);
            }
        }
    }

    // Q^T b, then back substitution through R (diagonal a2, above it A).
    for (int j = 0; j < nc; ++j) {
        double dot = 0.0;
        for (int i = j; i < nr; ++i) {
            dot += A(i, j) * b(i);
        }
        const double tau = dot / a1[j];
        for (int i = j; i < nr; ++i) {
            b(i) -= tau * A(i, j);
        }
    }
    x(nc - 1) = b(nc - 1) / a2[nc - 1];
    // Runs from the last unknown upwards, since each row needs the unknowns to its right.
    for (int i = nc - 2; i >= 0; --i) {
        double sum = 0.0;
        for (int j = i + 1; j < nc; ++j) {
            sum += A(i, j) * x(j);
        }
        x(i) = (b(i) - sum) / a2[i];
    }
    return true;
}

// Turns one set of betas into a pose: control points in the camera frame, then all points through
// their weights, then a sign choice and a rigid alignment with the world points. Overwrites ccs_
// and pcs_.
double pnp_solver::compute_pose_from_betas(const Eigen::Matrix<double, 12, 12>& ut,
                                           const double* betas, Eigen::Matrix3d& rot_cw,
                                           Eigen::Vector3d& trans_cw) {
    for (int j = 0; j < 4; ++j) {
        for (int k = 0; k < 3; ++k) {
            ccs_[j][k] = 0.0;
        }
    }
    for (int i = 0; i < 4; ++i) {
        const auto e = ut.col(11 - i);
        for (int j = 0; j < 4; ++j) {
            for (int k = 0; k < 3; ++k) {
                // Entry 3 * j + k of a null vector is coordinate k of control point j.
                ccs_[j][k] += betas[i] * e(3 * j + k);
            }
        }
    }

    for (unsigned int i = 0; i < num_correspondences_; ++i) {
        for (int k = 0; k < 3; ++k) {
            pcs_[3 * i + k] = 0.0;
            for (int j = 0; j < 4; ++j) {
                pcs_[3 * i + k] += alphas_[4 * i + j] * ccs_[j][k];
            }
        }
    }

    // The null-space solution is known up to sign: put the first point on its bearing's side.
    const double z = pcs_[2];
    // Only the first correspondence decides. A depth of -2 with a forward bearing flips
    // everything, and control points and points are negated together so that they stay consistent.
    if ((z < 0.0 && 0 < signs_[0]) || (0.0 < z && signs_[0] < 0)) {
        for (int j = 0; j < 4; ++j) {
            for (int k = 0; k < 3; ++k) {
                ccs_[j][k] = -ccs_[j][k];
            }
        }
        for (unsigned int i = 0; i < 3 * num_correspondences_; ++i) {
            pcs_[i] = -pcs_[i];
        }
    }

    align_point_sets(rot_cw, trans_cw);
    return compute_reprojection_error(rot_cw, trans_cw);
}

// Finds the rotation and translation that best carry the world points onto the camera points, in
// least squares. Centring both sets first separates the rotation from the translation.
void pnp_solver::align_point_sets(Eigen::Matrix3d& rot_cw, Eigen::Vector3d& trans_cw) const {
    const unsigned int n = num_correspondences_;
    Eigen::Vector3d pc0 = Eigen::Vector3d::Zero();
    Eigen::Vector3d pw0 = Eigen::Vector3d::Zero();
    for (unsigned int i = 0; i < n; ++i) {
        pc0 += Eigen::Vector3d(pcs_[3 * i], pcs_[3 * i + 1], pcs_[3 * i + 2]);
        pw0 += Eigen::Vector3d(pws_[3 * i], pws_[3 * i + 1], pws_[3 * i + 2]);
    }
    pc0 /= n;
    pw0 /= n;

    Eigen::Matrix3d abt = Eigen::Matrix3d::Zero();
    for (unsigned int i = 0; i < n; ++i) {
        const Eigen::Vector3d pc = Eigen::Vector3d(pcs_[3 * i], pcs_[3 * i + 1], pcs_[3 * i + 2]);
        const Eigen::Vector3d pw = Eigen::Vector3d(pws_[3 * i], pws_[3 * i + 1], pws_[3 * i + 2]);
        // Camera offset times world offset, in this order, so that U V^T rotates from world to
        // camera.
        abt += (pc - pc0) * (pw - pw0).transpose();
    }
    if (!abt.allFinite()) {
        rot_cw.setConstant(std::numeric_limits<double>::quiet_NaN());
        trans_cw.setConstant(std::numeric_limits<double>::quiet_NaN());
        return;
    }

    // Orthogonal Procrustes: R = U V^T, turned into a rotation through the weakest direction.
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(abt, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const Eigen::Matrix3d U = svd.matrixU();
    Eigen::Matrix3d V = svd.matrixV();
    rot_cw = U * V.transpose();
    // A determinant of -1 is a reflection. Negating the last column of V, which belongs to the
    // smallest singular value, repairs it at the least cost in fit.
    if (rot_cw.determinant() < 0.0) {
        V.col(2) = -V.col(2);
        rot_cw = U * V.transpose();
    }
    // Makes the rotated world centroid land on the camera centroid.
    trans_cw = pc0 - rot_cw * pw0;
}

// Mean distance between observed and projected points in normalised image coordinates, not pixels.
// It ranks the three candidates of one solve, while RANSAC itself scores by angle.
double pnp_solver::compute_reprojection_error(const Eigen::Matrix3d& rot_cw,
                                              const Eigen::Vector3d& trans_cw) const {
    double sum = 0.0;
    for (unsigned int i = 0; i < num_correspondences_; ++i) {
        const Eigen::Vector3d pw(pws_[3 * i], pws_[3 * i + 1], pws_[3 * i + 2]);
        const Eigen::Vector3d pc = rot_cw * pw + trans_cw;
        const double du = us_[2 * i] - pc(0) / pc(2);
        const double dv = us_[2 * i + 1] - pc(1) / pc(2);
        sum += std::sqrt(du * du + dv * dv);
    }
    return sum / num_correspondences_;
}

}  // namespace solve
}  // namespace kestrel
