#ifndef KESTREL_OPTIMIZE_G2O_CORE_BLOCK_LINEAR_SYSTEM_H
#define KESTREL_OPTIMIZE_G2O_CORE_BLOCK_LINEAR_SYSTEM_H

#include <cstddef>
#include <vector>

#include <Eigen/Core>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include "kestrel/optimize/g2o/core/block_structure.h"
#include "kestrel/util/worker_pool.h"

namespace kestrel {
namespace optimize {
namespace g2o {

// The numerics over a block_structure: H = sum J^T W J and g = sum J^T W e, W = rho'(chi2)
// Omega, in blocks (pose-pose, landmark-landmark block diagonal, pose-landmark), and the damped
// step (H + lambda I) delta = -g. The landmarks are eliminated by the Schur complement,
// S = Hpp - Hpl Hll^-1 Hlp with rhs = -g_p + Hpl Hll^-1 g_l, S is factorised by a sparse Cholesky
// (its pattern analysed once) and delta_l = Hll^-1 (-g_l - Hlp delta_p) substituted back.
// Eigen's simplicial LDLT: on the reduced systems of these problems (60 to 1,400 unknowns) it
// was measured 2 to 3 times faster than CHOLMOD's supernodal factorisation.
// The per-landmark work runs slice by slice on the pool, or on the calling thread without one;
// the slices' pose sums are added in slice order, so results do not depend on the threads.
template <int P, int L>
class block_linear_system {
public:
    using pose_block = Eigen::Matrix<double, P, P>;
    using landmark_block = Eigen::Matrix<double, L, L>;
    using coupling_block = Eigen::Matrix<double, P, L>;
    template <typename M>
    using aligned_vector = std::vector<M, Eigen::aligned_allocator<M>>;

    // The pose part of H and g: diagonal and pose-pose blocks, and the pose gradient.
    struct pose_sums {
        aligned_vector<pose_block> h_pp;
        aligned_vector<pose_block> h_pp_off;
        Eigen::VectorXd g_p;
        void set_zero();
        void add(const pose_sums& other);
    };
    // H in blocks and g at one estimate.
    struct normal_equations {
        pose_sums poses;
        aligned_vector<landmark_block> h_ll;
        aligned_vector<coupling_block> h_pl;
        Eigen::VectorXd g_l;
    };

    // Both are kept by reference; `pool` may be null.
    block_linear_system(const block_structure<P, L>& structure, util::worker_pool* pool);

    // Equations of the structure's sizes. The landmark and coupling blocks are left unset: every
    // linearisation clears the blocks it adds to on the threads that fill them, so a few
    // megabytes of fresh memory are not first written on one thread.
    normal_equations make_equations() const;

    // Linearises every edge at the current estimates into `system`; returns the robust cost.
    double linearize(normal_equations& system);
    // The robust cost at the current estimates, leaving each edge's error there.
    double evaluate();

    double max_hessian_diagonal(const normal_equations& system) const;
    // The damped step of `system`; false when the Cholesky fails or the step is not finite.
    bool solve(const normal_equations& system, double lambda);
    double step_norm() const;
    // delta^T (lambda delta - g)
    double predicted_decrease(const normal_equations& system, double lambda) const;

    // Moves every free vertex by its part of the step, keeping its old estimate.
    void apply_step();
    // Puts the estimates of before `apply_step` back.
    void undo_step();

private:
    using structure_type = block_structure<P, L>;
    using slice_type = typename structure_type::slice;
    using edge_entry = typename structure_type::edge_entry;
    using kind = typename structure_type::kind;

    // What one slice's work adds to the poses: their part of H and g, the cost, and their part
    // of the damped Schur complement (the slice's `schur_ids` blocks of S, in that order).
    struct slice_sums {
        pose_sums sums;
        double cost = 0.0;
        aligned_vector<pose_block> schur_blocks;
        Eigen::VectorXd schur_rhs;
        aligned_vector<coupling_block> weighted;
    };

    // Runs task(slice, its sums) for every slice.
    template <typename Task>
    void for_each_slice(const Task& task);
    // Adds the edge's J^T W J blocks and J^T W e to the system, its pose blocks to `poses`; D is
    // its error dimension.
    template <int D>
    void accumulate(const edge_entry& entry, const double* const* jacobians, double weight,
                    pose_sums& poses, normal_equations& system) const;
    void accumulate_any(int dimension, const edge_entry& entry, const double* const* jacobians,
                        double weight, pose_sums& poses, normal_equations& system) const;
    // Linearises the edges [begin, end) into the system; returns their robust cost.
    double linearize_edges(std::size_t begin, std::size_t end, pose_sums& poses,
                           normal_equations& system) const;
    // The robust cost of the edges [begin, end) at the current estimates.
    double evaluate_edges(std::size_t begin, std::size_t end) const;
    // A slice's part of the damped Schur complement and of its right-hand side.
    void eliminate(const slice_type& part, const normal_equations& system, double lambda,
                   slice_sums& out);

    const structure_type& structure_;
    util::worker_pool* const pool_;
    std::vector<slice_sums> slice_sums_;

    // The blocks of S, in the structure's order, and S compressed.
    aligned_vector<pose_block> s_blocks_;
    Eigen::SparseMatrix<double> reduced_;
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>, Eigen::Upper> cholesky_;
    bool pattern_analyzed_ = false;

    aligned_vector<landmark_block> h_ll_inverse_;
    Eigen::VectorXd rhs_p_;
    Eigen::VectorXd delta_p_;
    Eigen::VectorXd delta_l_;
};

extern template class block_linear_system<6, 3>;
extern template class block_linear_system<7, 3>;

}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_CORE_BLOCK_LINEAR_SYSTEM_H
