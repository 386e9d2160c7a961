#ifndef KESTREL_OPTIMIZE_G2O_CORE_BLOCK_SOLVER_H
#define KESTREL_OPTIMIZE_G2O_CORE_BLOCK_SOLVER_H

#include <cstddef>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include "kestrel/optimize/g2o/core/base_edge.h"
#include "kestrel/optimize/g2o/core/base_vertex.h"
#include "kestrel/optimize/g2o/core/levenberg_schedule.h"
#include "kestrel/util/worker_pool.h"

namespace kestrel {
namespace optimize {
namespace g2o {

// The block-sparse normal equations of a graph whose free vertices are poses of dimension P and
// marginalised landmarks of dimension L, each edge over one or two vertices. H = sum J^T W J and
// g = sum J^T W e, W = rho'(chi2) Omega, are held in blocks: pose-pose, landmark-landmark (block
// diagonal) and pose-landmark. A damped step eliminates the landmarks by the Schur complement,
// S = Hpp - Hpl Hll^-1 Hlp, factorises S by a sparse Cholesky (its pattern analysed once) and
// substitutes back for the landmark increments. Eigen's simplicial LDLT: on the reduced systems of
// these problems (60 to 1,400 unknowns) it was measured 2 to 3 times faster than CHOLMOD's
// supernodal factorisation.
// The per-landmark work (linearisation, elimination, back-substitution, update) runs on a few
// threads over fixed slices of the landmarks. The slices follow the problem's size, not the
// number of threads, and their pose sums are added in slice order: results do not depend on the
// machine.
template <int P, int L>
class block_solver final : public levenberg_schedule::problem {
public:
    // Raises std::logic_error when a free vertex has the wrong dimension, or an edge joins two
    // free landmarks, touches more than two vertices or has an error of more than 7 numbers.
    // With `linearize_trials` a tried step builds the whole system at its estimate, which the
    // next iteration takes over when the step is kept: that saves an error pass per kept step
    // and costs a linearisation per rejected one, a gain where Jacobians are analytic.
    block_solver(const std::vector<base_vertex*>& vertices, const std::vector<base_edge*>& edges,
                 bool linearize_trials);
    ~block_solver() override;

    double linearize() override;
    double max_hessian_diagonal() const override;
    bool solve(double lambda) override;
    double step_norm() const override;
    double predicted_decrease(double lambda) const override;
    double apply_step() override;
    void undo_step() override;
    // The last iteration's tried steps are only evaluated: their linearisation would go unused.
    void begin_last_iteration() override { last_iteration_ = true; }

    // Whether every edge's stored error is the one at the current estimates: true after a
    // linearisation or a kept step, false after an undone one.
    bool errors_are_current() const { return errors_are_current_; }

private:
    using pose_block = Eigen::Matrix<double, P, P>;
    using landmark_block = Eigen::Matrix<double, L, L>;
    using coupling_block = Eigen::Matrix<double, P, L>;
    template <typename M>
    using aligned_vector = std::vector<M, Eigen::aligned_allocator<M>>;

    // Where a vertex of an edge sits in the system.
    enum class kind { fixed, pose, landmark };
    struct slot {
        kind type = kind::fixed;
        int index = -1;
    };
    // An active edge, its vertices' slots and the off-diagonal block it adds to (pose-landmark
    // or pose-pose), -1 when none. `swapped`: the pose-pose block is (vertex 1, vertex 0).
    struct edge_entry {
        base_edge* edge = nullptr;
        slot slots[2];
        int coupling = -1;
        bool swapped = false;
    };
    // One pose that observes a landmark: its index and its pose-landmark block.
    struct observer {
        int pose = -1;
        int coupling = -1;
    };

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
        // The sizes of `other`, the values left unset.
        void resize_like(const normal_equations& other);
    };
    // A fixed run of landmarks and the edges that reach them, with what its work adds to the
    // poses: their part of H and g, the cost, and their part of the Schur complement (the
    // blocks `schur_ids` of S, in that order).
    struct slice {
        int landmark_begin = 0;
        int landmark_end = 0;
        std::size_t edge_begin = 0;
        std::size_t edge_end = 0;
        pose_sums sums;
        double cost = 0.0;
        std::vector<int> schur_ids;
        aligned_vector<pose_block> schur_blocks;
        Eigen::VectorXd schur_rhs;
        aligned_vector<coupling_block> weighted;
    };

    void index_vertices(const std::vector<base_vertex*>& vertices);
    // The slot of a vertex this solver indexed; fixed for any other.
    slot slot_of(const base_vertex* vtx) const;
    void index_edges(const std::vector<base_edge*>& edges);
    void build_reduced_pattern();
    void make_slices();
    // The free landmark an edge reaches, or the largest int when it reaches none.
    static int landmark_of(const edge_entry& entry);
    // Adds the edge's J^T W J blocks and J^T W e to the system, its pose blocks to `poses`; D is
    // its error dimension.
    template <int D>
    void accumulate(const edge_entry& entry, const double* const* jacobians, double weight,
                    pose_sums& poses, normal_equations& system) const;
    void accumulate_any(int dimension, const edge_entry& entry, const double* const* jacobians,
                        double weight, pose_sums& poses, normal_equations& system) const;
    // Linearises the edges [begin, end) into the system; returns their robust cost.
    double linearize_edges(std::size_t begin, std::size_t end, pose_sums& poses,
                           normal_equations& system);
    // The robust cost of the edges [begin, end) at the current estimates.
    double evaluate_edges(std::size_t begin, std::size_t end);
    // Runs task(s) for every slice on the pool.
    template <typename Task>
    void for_each_slice(const Task& task);
    // A slice's part of the damped Schur complement and of its right-hand side.
    void eliminate(slice& part, double lambda);

    std::vector<base_vertex*> poses_;
    std::vector<base_vertex*> landmarks_;
    // Edges that reach a free landmark, grouped by landmark, then [pose_edges_begin_, end) the
    // others.
    std::vector<edge_entry> edges_;
    std::size_t pose_edges_begin_ = 0;
    std::vector<slice> slices_;
    util::worker_pool pool_;
    // The observers of landmark l in increasing pose order, observers_[observer_begin_[l] ..
    // observer_begin_[l + 1]), and the block each pair (i <= j) of them adds to, row by row of
    // the upper triangle, as a place among its slice's blocks, from
    // schur_targets_[target_begin_[l]].
    std::vector<observer> observers_;
    std::vector<int> observer_begin_;
    std::vector<int> schur_targets_;
    std::vector<int> target_begin_;
    const observer* observers_of(int l) const { return observers_.data() + observer_begin_[l]; }
    int num_observers(int l) const { return observer_begin_[l + 1] - observer_begin_[l]; }

    // Linearises every edge at the current estimates into `system`; returns the robust cost.
    double build(normal_equations& system);

    // The system at the current estimate, and the one at the tried step.
    normal_equations current_;
    normal_equations trial_;
    const bool linearize_trials_;
    bool last_iteration_ = false;
    bool trial_is_current_ = false;
    bool errors_are_current_ = false;
    double trial_cost_ = 0.0;
    // The poses (smaller index, larger index) of each pose-pose block.
    std::vector<std::pair<int, int>> pose_pairs_;

    // The reduced system: its blocks (a, b), a <= b, in column order, where each sits in the
    // compressed matrix, and the diagonal and pose-pose blocks' places among them.
    aligned_vector<pose_block> s_blocks_;
    std::vector<int> s_block_row_;
    std::vector<int> s_block_col_;
    std::vector<int> s_block_rank_;
    std::vector<int> diagonal_target_;
    std::vector<int> off_diagonal_target_;
    Eigen::SparseMatrix<double> reduced_;
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>, Eigen::Upper> cholesky_;
    bool pattern_analyzed_ = false;

    aligned_vector<landmark_block> h_ll_inverse_;
    Eigen::VectorXd rhs_p_;
    Eigen::VectorXd delta_p_;
    Eigen::VectorXd delta_l_;
};

extern template class block_solver<6, 3>;
extern template class block_solver<7, 3>;

}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_CORE_BLOCK_SOLVER_H
