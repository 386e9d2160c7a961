/*
 * Builds and solves the damped normal equations (H + lambda I) delta = -g of a graph of poses and
 * landmarks. `linearize` fills H and g from the edges, `solve` eliminates the landmarks,
 * factorises the reduced pose system and substitutes back, and `apply_step` moves the vertices,
 * which `undo_step` can revert. Work on landmarks is split into slices that may run in parallel,
 * each with its own sums for what poses share. The step is kept in the object between these calls,
 * so `step_norm`, `predicted_decrease` and `apply_step` refer to the last `solve`.
 */
#include "kestrel/optimize/g2o/core/block_linear_system.h"

#include <algorithm>
#include <cmath>

#include <Eigen/LU>

namespace kestrel {
namespace optimize {
namespace g2o {

template <int P, int L>
void block_linear_system<P, L>::pose_sums::set_zero() {
    for (auto& block : h_pp) {
        block.setZero();
    }
    for (auto& block : h_pp_off) {
        block.setZero();
    }
    g_p.setZero();
}

// The loops run over the other's sizes. The slices' sums leave h_pp_off empty, so from them only
// the diagonal blocks and the gradient are added.
template <int P, int L>
void block_linear_system<P, L>::pose_sums::add(const pose_sums& other) {
    for (size_t i = 0; i < other.h_pp.size(); ++i) {
        h_pp[i] += other.h_pp[i];
    }
    for (size_t i = 0; i < other.h_pp_off.size(); ++i) {
        h_pp_off[i] += other.h_pp_off[i];
    }
    g_p += other.g_p;
}

template <int P, int L>
block_linear_system<P, L>::block_linear_system(const structure_type& structure,
                                               util::worker_pool* const pool)
    : structure_(structure), pool_(pool) {
    const int num_poses = structure.num_poses();
    const int num_landmarks = structure.num_landmarks();
    slice_sums_.resize(structure.slices().size());
    for (size_t k = 0; k < slice_sums_.size(); ++k) {
        slice_sums& sums = slice_sums_[k];
        // No h_pp_off is allocated for a slice, so an edge between two free poses must lie in the
        // range from pose_edges_begin() on, which is summed straight into the system.
        sums.sums.h_pp.assign(num_poses, pose_block::Zero());
        sums.sums.g_p.setZero(P * num_poses);
        sums.schur_rhs.setZero(P * num_poses);
        sums.schur_blocks.assign(structure.slices()[k].schur_ids.size(), pose_block::Zero());
    }
    s_blocks_.assign(structure.num_reduced_blocks(), pose_block::Zero());
    reduced_ = structure.reduced_pattern();
    h_ll_inverse_.assign(num_landmarks, landmark_block::Zero());
    rhs_p_.setZero(P * num_poses);
    delta_p_.setZero(P * num_poses);
    delta_l_.setZero(L * num_landmarks);
}

template <int P, int L>
typename block_linear_system<P, L>::normal_equations block_linear_system<P, L>::make_equations()
    const {
    normal_equations system;
    system.poses.h_pp.assign(structure_.num_poses(), pose_block::Zero());
    system.poses.h_pp_off.assign(structure_.pose_pairs().size(), pose_block::Zero());
    system.poses.g_p.setZero(P * structure_.num_poses());
    // The landmark parts are only sized here, not zeroed; `linearize` clears them before it adds
    // to them.
    system.h_ll.resize(structure_.num_landmarks());
    system.h_pl.resize(structure_.num_couplings());
    system.g_l.resize(L * structure_.num_landmarks());
    return system;
}

// Task k gets only slice_sums_[k], so tasks share no sums. Whatever else a task writes must belong
// to its own slice's landmarks, or parallel runs would race. Callers read the results as soon as
// this returns.
template <int P, int L>
template <typename Task>
void block_linear_system<P, L>::for_each_slice(const Task& task) {
    const auto& slices = structure_.slices();
    if (pool_ == nullptr) {
        for (size_t k = 0; k < slices.size(); ++k) {
            task(slices[k], slice_sums_[k]);
        }
        return;
    }
    pool_->run(slices.size(),
               [this, &task, &slices](const std::size_t k) { task(slices[k], slice_sums_[k]); });
}

template <int P, int L>
template <int D>
void block_linear_system<P, L>::accumulate(const edge_entry& entry, const double* const* jacobians,
                                           const double weight, pose_sums& poses,
                                           normal_equations& system) const {
    using error_matrix = Eigen::Matrix<double, D, D>;
    using error_vector = Eigen::Matrix<double, D, 1>;
    using pose_jacobian = Eigen::Matrix<double, D, P, Eigen::RowMajor>;
    using landmark_jacobian = Eigen::Matrix<double, D, L, Eigen::RowMajor>;
    const base_edge* edge = entry.edge;
    // The kernel's weight scales the information matrix once, so H and g get the same factor. With
    // weight 0.5, information 4, error 3 and Jacobian 1, w is 2, H grows by 2 and g by 6.
    const error_matrix w = weight * Eigen::Map<const error_matrix>(edge->information_data());
    const error_vector w_e = w * Eigen::Map<const error_vector>(edge->error_data());

    // W J of each free vertex, D x its dimension.
    Eigen::Matrix<double, D, P> w_j_pose[2];
    Eigen::Matrix<double, D, L> w_j_landmark[2];
    for (int k = 0; k < 2; ++k) {
        const auto& s = entry.slots[k];
        if (s.type == kind::pose) {
            const Eigen::Map<const pose_jacobian> j(jacobians[k]);
            w_j_pose[k].noalias() = w * j;
            poses.h_pp[s.index].noalias() += j.transpose() * w_j_pose[k];
            poses.g_p.template segment<P>(P * s.index).noalias() += j.transpose() * w_e;
        } else if (s.type == kind::landmark) {
            const Eigen::Map<const landmark_jacobian> j(jacobians[k]);
            w_j_landmark[k].noalias() = w * j;
            system.h_ll[s.index].noalias() += j.transpose() * w_j_landmark[k];
            system.g_l.template segment<L>(L * s.index).noalias() += j.transpose() * w_e;
        }
    }
    // A negative coupling means that the edge has no off-diagonal block. Past this point both
    // slots are free, and at least one of them is a pose.
    if (entry.coupling < 0) {
        return;
    }
    const auto& a = entry.slots[0];
    const auto& b = entry.slots[1];
    if (a.type == kind::pose && b.type == kind::pose) {
        // H(first, second) += J_first^T W J_second, first the smaller pose index.
        const int first = entry.swapped ? 1 : 0;
        // If slot 0 holds pose 5 and slot 1 pose 2, `swapped` makes first = 1, and J_1^T W J_0
        // goes into block (2, 5). Only this upper block is stored.
        const Eigen::Map<const pose_jacobian> j_first(jacobians[first]);
        poses.h_pp_off[entry.coupling].noalias() += j_first.transpose() * w_j_pose[1 - first];
    } else {
        const int pose = a.type == kind::pose ? 0 : 1;
        const Eigen::Map<const pose_jacobian> j_pose(jacobians[pose]);
        system.h_pl[entry.coupling].noalias() += j_pose.transpose() * w_j_landmark[1 - pose];
    }
}

template <int P, int L>
void block_linear_system<P, L>::accumulate_any(const int dimension, const edge_entry& entry,
                                               const double* const* jacobians, const double weight,
                                               pose_sums& poses, normal_equations& system) const {
    // Fixed-size products for every error dimension the solver takes.
    switch (dimension) {
        case 1:
            return accumulate<1>(entry, jacobians, weight, poses, system);
        case 2:
            return accumulate<2>(entry, jacobians, weight, poses, system);
        case 3:
            return accumulate<3>(entry, jacobians, weight, poses, system);
        case 4:
            return accumulate<4>(entry, jacobians, weight, poses, system);
        case 5:
            return accumulate<5>(entry, jacobians, weight, poses, system);
        case 6:
            return accumulate<6>(entry, jacobians, weight, poses, system);
        // Dimension 7 is handled here, and so would be any value not listed above: the maps would
        // then read the edge's arrays with the wrong size, so larger errors need a case of their
        // own.
        default:
            return accumulate<7>(entry, jacobians, weight, poses, system);
    }
}

template <int P, int L>
double block_linear_system<P, L>::linearize_edges(const std::size_t begin, const std::size_t end,
                                                  pose_sums& poses,
                                                  normal_equations& system) const {
    const auto& edges = structure_.edges();
    double cost = 0.0;
    for (std::size_t e = begin; e < end; ++e) {
        const edge_entry& entry = edges[e];
        base_edge* edge = entry.edge;
        const double* jacobians[2] = {nullptr, nullptr};
        bool any_free = false;
        for (int k = 0; k < 2; ++k) {
            if (entry.slots[k].type != kind::fixed) {
                // Only the address is taken here; the values behind it are written by
                // `linearize_robust` below and read after that.
                jacobians[k] = edge->jacobian_data(k);
                any_free = true;
            }
        }
        // An edge with only fixed vertices adds a constant to the cost and nothing to H or g, so
        // its Jacobians are not needed.
        if (!any_free) {
            cost += edge->evaluate_robust();
            continue;
        }
        double weight = 1.0;
        cost += edge->linearize_robust(weight);
        accumulate_any(edge->dimension(), entry, jacobians, weight, poses, system);
    }
    return cost;
}

// Although const, this overwrites the error stored in each edge with the one at the current
// estimates.
template <int P, int L>
double block_linear_system<P, L>::evaluate_edges(const std::size_t begin,
                                                 const std::size_t end) const {
    const auto& edges = structure_.edges();
    double cost = 0.0;
    for (std::size_t e = begin; e < end; ++e) {
        cost += edges[e].edge->evaluate_robust();
    }
    return cost;
}

template <int P, int L>
double block_linear_system<P, L>::linearize(normal_equations& system) {
    // Each slice clears and fills its landmarks' blocks, and sums its pose blocks apart.
    for_each_slice([this, &system](const slice_type& part, slice_sums& out) {
        out.sums.set_zero();
        for (int l = part.landmark_begin; l < part.landmark_end; ++l) {
            system.h_ll[l].setZero();
            system.g_l.template segment<L>(L * l).setZero();
            const auto* list = structure_.observers_of(l);
            for (int i = 0; i < structure_.num_observers(l); ++i) {
                system.h_pl[list[i].coupling].setZero();
            }
        }
        out.cost = linearize_edges(part.edge_begin, part.edge_end, out.sums, system);
    });
    // The slices have written only to their own sums so far, so the shared pose blocks can still
    // be cleared here. Adding the sums in slice order keeps the rounding independent of which
    // thread finished first.
    system.poses.set_zero();
    double cost = 0.0;
    for (const slice_sums& out : slice_sums_) {
        system.poses.add(out.sums);
        cost += out.cost;
    }
    // The remaining edges run on the calling thread after the merge, because they add directly to
    // the shared pose blocks.
    cost += linearize_edges(structure_.pose_edges_begin(), structure_.edges().size(), system.poses,
                            system);
    return cost;
}

// The cost at the current estimates, without touching any normal equations. After a rejected step
// is undone, the system from the last `linearize` therefore still fits the estimates and can be
// solved again with another lambda.
template <int P, int L>
double block_linear_system<P, L>::evaluate() {
    for_each_slice([this](const slice_type& part, slice_sums& out) {
        out.cost = evaluate_edges(part.edge_begin, part.edge_end);
    });
    double cost = 0.0;
    for (const slice_sums& out : slice_sums_) {
        cost += out.cost;
    }
    return cost + evaluate_edges(structure_.pose_edges_begin(), structure_.edges().size());
}

template <int P, int L>
double block_linear_system<P, L>::max_hessian_diagonal(const normal_equations& system) const {
    // Starting from zero gives 0 for a system without free vertices.
    double max_diagonal = 0.0;
    for (const auto& block : system.poses.h_pp) {
        max_diagonal = std::max(max_diagonal, block.diagonal().maxCoeff());
    }
    for (const auto& block : system.h_ll) {
        max_diagonal = std::max(max_diagonal, block.diagonal().maxCoeff());
    }
    return max_diagonal;
}

template <int P, int L>
void block_linear_system<P, L>::eliminate(const slice_type& part, const normal_equations& system,
                                          const double lambda, slice_sums& out) {
    // Each landmark adds Hpl Hll^-1 Hlp over its observers to S and Hpl Hll^-1 g_l to the
    // right-hand side; the caller subtracts and adds them.
    for (auto& block : out.schur_blocks) {
        block.setZero();
    }
    out.schur_rhs.setZero();
    for (int l = part.landmark_begin; l < part.landmark_end; ++l) {
        landmark_block damped = system.h_ll[l];
        damped.diagonal().array() += lambda;
        // The inverse is kept for the back-substitution in `solve`. A singular block is not
        // detected here: it gives non-finite numbers, which the check at the end of `solve`
        // rejects if the factorisation has not failed before.
        h_ll_inverse_[l] = damped.inverse();
        const auto* list = structure_.observers_of(l);
        const int count = structure_.num_observers(l);
        out.weighted.resize(count);
        const auto g_l = system.g_l.template segment<L>(L * l);
        for (int i = 0; i < count; ++i) {
            // Hpl Hll^-1 is formed once per observer and used for both the right-hand side and the
            // blocks of S.
            out.weighted[i].noalias() = system.h_pl[list[i].coupling] * h_ll_inverse_[l];
            out.schur_rhs.template segment<P>(P * list[i].pose).noalias() += out.weighted[i] * g_l;
        }
        // The targets are read in the order of these loops: three observers take six of them, for
        // (0,0), (0,1), (0,2), (1,1), (1,2) and (2,2). They index this slice's schur_blocks, which
        // `solve` maps to blocks of S through schur_ids. A change to the loop order must be
        // matched in the structure.
        const int* target = structure_.schur_targets_of(l);
        for (int i = 0; i < count; ++i) {
            for (int j = i; j < count; ++j) {
                out.schur_blocks[*target++].noalias() +=
                    out.weighted[i] * system.h_pl[list[j].coupling].transpose();
            }
        }
    }
}

// False means that the factorisation failed or the step is not finite; the step must then not be
// applied, since it may be left over from an earlier call. The system itself is not changed, so
// lambda is added only to copies of its blocks.
template <int P, int L>
bool block_linear_system<P, L>::solve(const normal_equations& system, const double lambda) {
    const int num_poses = structure_.num_poses();
    for_each_slice([this, &system, lambda](const slice_type& part, slice_sums& out) {
        eliminate(part, system, lambda, out);
    });

    // S = damped Hpp - the slices' sums, rhs = -g_p + theirs.
    for (auto& block : s_blocks_) {
        block.setZero();
    }
    for (int b = 0; b < num_poses; ++b) {
        pose_block& diagonal = s_blocks_[structure_.diagonal_block(b)];
        diagonal = system.poses.h_pp[b];
        diagonal.diagonal().array() += lambda;
    }
    for (size_t k = 0; k < system.poses.h_pp_off.size(); ++k) {
        s_blocks_[structure_.pose_pair_block(k)] += system.poses.h_pp_off[k];
    }
    // In numbers, with lambda 0: Hpp = 4, Hpl = 2, Hll = 2, g_p = 1 and g_l = 2 give S = 4 - 2 x
    // 0.5 x 2 = 2 and rhs = -1 + 2 x 0.5 x 2 = 1. So delta_p = 0.5, and the back-substitution
    // gives delta_l = 0.5 x (-2 - 2 x 0.5) = -1.5.
    rhs_p_ = -system.poses.g_p;
    const auto& slices = structure_.slices();
    for (size_t s = 0; s < slices.size(); ++s) {
        const auto& ids = slices[s].schur_ids;
        for (size_t k = 0; k < ids.size(); ++k) {
            s_blocks_[ids[k]] -= slice_sums_[s].schur_blocks[k];
        }
        rhs_p_ += slice_sums_[s].schur_rhs;
    }

    if (0 < num_poses) {
        // Scatter the upper triangles of the blocks into the compressed matrix.
        double* values = reduced_.valuePtr();
        const auto* outer = reduced_.outerIndexPtr();
        for (size_t id = 0; id < s_blocks_.size(); ++id) {
            const int a = structure_.reduced_block_row(id);
            const int b = structure_.reduced_block_col(id);
            const int rank = structure_.reduced_block_rank(id);
            const pose_block& block = s_blocks_[id];
            for (int c = 0; c < P; ++c) {
                // The rank is the block's place among those stored in its block column. For P = 6,
                // b = 2, c = 1 and rank 1 the numbers go to column 13, 6 entries after its start.
                // A diagonal block stores only c + 1 rows, so it must come last in its column for
                // the offsets to hold.
                double* out = values + outer[b * P + c] + rank * P;
                const int rows = a == b ? c + 1 : P;
                for (int r = 0; r < rows; ++r) {
                    out[r] = block(r, c);
                }
            }
        }
        // The symbolic analysis depends only on the sparsity pattern, which stays the same for the
        // object's life; later calls redo just the numeric factorisation.
        if (!pattern_analyzed_) {
            cholesky_.analyzePattern(reduced_);
            pattern_analyzed_ = true;
        }
        cholesky_.factorize(reduced_);
        if (cholesky_.info() != Eigen::Success) {
            return false;
        }
        delta_p_ = cholesky_.solve(rhs_p_);
    }

    // Back-substitution: delta_l = Hll^-1 (-g_l - Hlp delta_p).
    for_each_slice([this, &system](const slice_type& part, slice_sums&) {
        for (int l = part.landmark_begin; l < part.landmark_end; ++l) {
            Eigen::Matrix<double, L, 1> rhs = -system.g_l.template segment<L>(L * l);
            const auto* list = structure_.observers_of(l);
            for (int i = 0; i < structure_.num_observers(l); ++i) {
                rhs.noalias() -= system.h_pl[list[i].coupling].transpose() *
                                 delta_p_.template segment<P>(P * list[i].pose);
            }
            delta_l_.template segment<L>(L * l).noalias() = h_ll_inverse_[l] * rhs;
        }
    });
    return delta_p_.allFinite() && delta_l_.allFinite();
}

template <int P, int L>
double block_linear_system<P, L>::step_norm() const {
    return std::sqrt(delta_p_.squaredNorm() + delta_l_.squaredNorm());
}

// The decrease of the linearised cost e^T Omega e, which has no factor 1/2: from (H + lambda I)
// delta = -g, the decrease -2 g^T delta - delta^T H delta becomes delta^T (lambda delta - g). Pass
// the lambda given to `solve`, or this no longer holds. The example in `solve` gives 0.5 x (-1) +
// (-1.5) x (-2) = 2.5.
template <int P, int L>
double block_linear_system<P, L>::predicted_decrease(const normal_equations& system,
                                                     const double lambda) const {
    return delta_p_.dot(lambda * delta_p_ - system.poses.g_p) +
           delta_l_.dot(lambda * delta_l_ - system.g_l);
}

template <int P, int L>
void block_linear_system<P, L>::apply_step() {
    // oplus may adjust the increment it is given: each vertex gets a copy.
    const auto& poses = structure_.poses();
    for (size_t i = 0; i < poses.size(); ++i) {
        Eigen::Matrix<double, P, 1> step = delta_p_.template segment<P>(P * i);
        // The estimate is saved before it moves. A vertex of base_vertex_t holds one backup, so a
        // second `apply_step` overwrites the first one's, and `undo_step` goes back a single step.
        poses[i]->push();
        poses[i]->oplus(step.data());
    }
    const auto& landmarks = structure_.landmarks();
    for_each_slice([this, &landmarks](const slice_type& part, slice_sums&) {
        for (int l = part.landmark_begin; l < part.landmark_end; ++l) {
            Eigen::Matrix<double, L, 1> step = delta_l_.template segment<L>(L * l);
            landmarks[l]->push();
            landmarks[l]->oplus(step.data());
        }
    });
}

// Needs an earlier `apply_step`, since `pop` puts back whatever `push` last kept. The step vectors
// stay as they are.
template <int P, int L>
void block_linear_system<P, L>::undo_step() {
    for (base_vertex* vtx : structure_.poses()) {
        vtx->pop();
    }
    for (base_vertex* vtx : structure_.landmarks()) {
        vtx->pop();
    }
}

// The member templates are defined in this source file, so other files can link only against the
// sizes instantiated here; a new pose or landmark size needs its own line.
template class block_linear_system<6, 3>;
template class block_linear_system<7, 3>;

}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
