#include "kestrel/optimize/g2o/core/block_solver.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <unordered_map>

#include <Eigen/LU>

#include "kestrel/optimize/g2o/core/solver_threads.h"

namespace kestrel {
namespace optimize {
namespace g2o {

namespace {

// The largest error dimension an edge may have.
constexpr int max_dimension = 7;

// Landmarks are split into slices of about this many, at most `max_slices` of them.
constexpr int landmarks_per_slice = 128;
constexpr int max_slices = 8;

}  // namespace

template <int P, int L>
block_solver<P, L>::block_solver(const std::vector<base_vertex*>& vertices,
                                 const std::vector<base_edge*>& edges, const bool linearize_trials)
    : pool_(solver_threads(edges.size())), linearize_trials_(linearize_trials) {
    index_vertices(vertices);
    index_edges(edges);
    build_reduced_pattern();
    make_slices();
    if (linearize_trials_) {
        trial_.resize_like(current_);
    }
}

template <int P, int L>
void block_solver<P, L>::pose_sums::set_zero() {
    for (auto& block : h_pp) {
        block.setZero();
    }
    for (auto& block : h_pp_off) {
        block.setZero();
    }
    g_p.setZero();
}

template <int P, int L>
void block_solver<P, L>::normal_equations::resize_like(const normal_equations& other) {
    poses.h_pp.resize(other.poses.h_pp.size());
    poses.h_pp_off.resize(other.poses.h_pp_off.size());
    poses.g_p.resize(other.poses.g_p.size());
    h_ll.resize(other.h_ll.size());
    h_pl.resize(other.h_pl.size());
    g_l.resize(other.g_l.size());
}

template <int P, int L>
void block_solver<P, L>::pose_sums::add(const pose_sums& other) {
    for (size_t i = 0; i < other.h_pp.size(); ++i) {
        h_pp[i] += other.h_pp[i];
    }
    for (size_t i = 0; i < other.h_pp_off.size(); ++i) {
        h_pp_off[i] += other.h_pp_off[i];
    }
    g_p += other.g_p;
}

template <int P, int L>
block_solver<P, L>::~block_solver() = default;

template <int P, int L>
void block_solver<P, L>::index_vertices(const std::vector<base_vertex*>& vertices) {
    for (base_vertex* vtx : vertices) {
        if (vtx->fixed()) {
            continue;
        }
        const int expected = vtx->marginalized() ? L : P;
        if (vtx->dimension() != expected) {
            throw std::logic_error("vertex dimension does not fit the block solver");
        }
        auto& list = vtx->marginalized() ? landmarks_ : poses_;
        vtx->set_solver_index(static_cast<int>(list.size()));
        list.push_back(vtx);
    }
    current_.poses.h_pp.assign(poses_.size(), pose_block::Zero());
    current_.h_ll.assign(landmarks_.size(), landmark_block::Zero());
    h_ll_inverse_.assign(landmarks_.size(), landmark_block::Zero());
    current_.poses.g_p.setZero(P * poses_.size());
    current_.g_l.setZero(L * landmarks_.size());
    delta_p_.setZero(P * poses_.size());
    delta_l_.setZero(L * landmarks_.size());
}

template <int P, int L>
typename block_solver<P, L>::slot block_solver<P, L>::slot_of(const base_vertex* vtx) const {
    if (vtx == nullptr || vtx->fixed()) {
        return {};
    }
    const kind type = vtx->marginalized() ? kind::landmark : kind::pose;
    const auto& list = vtx->marginalized() ? landmarks_ : poses_;
    const int index = vtx->solver_index();
    if (index < 0 || static_cast<int>(list.size()) <= index || list[index] != vtx) {
        return {};
    }
    return {type, index};
}

template <int P, int L>
void block_solver<P, L>::index_edges(const std::vector<base_edge*>& edges) {
    // Pose-pose blocks by the pair (smaller index, larger index).
    std::unordered_map<std::uint64_t, int> pose_pair_block;
    // Room for each landmark's observers: one per edge joining it to a free pose.
    std::vector<int> capacity_begin(landmarks_.size() + 1, 0);
    // Landmarks are numbered in the order the edges first reach them: edges given grouped by
    // landmark are then in order already, and every pass over them reads them as they were made.
    std::vector<int> renumbered(landmarks_.size(), -1);
    int next_landmark = 0;

    edges_.reserve(edges.size());
    for (base_edge* edge : edges) {
        if (2 < edge->num_vertices() || edge->dimension() < 1 ||
            max_dimension < edge->dimension()) {
            throw std::logic_error("edge does not fit the block solver");
        }
        edge_entry entry;
        entry.edge = edge;
        for (size_t k = 0; k < edge->num_vertices(); ++k) {
            slot& s = entry.slots[k];
            s = slot_of(edge->vertex(k));
            if (s.type == kind::landmark) {
                int& number = renumbered[s.index];
                if (number < 0) {
                    number = next_landmark++;
                }
                s.index = number;
            }
        }
        const slot& a = entry.slots[0];
        const slot& b = entry.slots[1];
        if (a.type == kind::landmark && b.type == kind::landmark) {
            throw std::logic_error("edge between two eliminated vertices");
        }
        if (a.type == kind::pose && b.type == kind::pose) {
            entry.swapped = b.index < a.index;
            const std::uint64_t key =
                (static_cast<std::uint64_t>(std::min(a.index, b.index)) << 32) |
                static_cast<std::uint64_t>(std::max(a.index, b.index));
            const auto inserted =
                pose_pair_block.emplace(key, static_cast<int>(current_.poses.h_pp_off.size()));
            if (inserted.second) {
                current_.poses.h_pp_off.push_back(pose_block::Zero());
                off_diagonal_target_.push_back(-1);
            }
            entry.coupling = inserted.first->second;
        } else if (a.type != kind::fixed && b.type != kind::fixed) {
            ++capacity_begin[landmark_of(entry) + 1];
        }
        edges_.push_back(entry);
    }
    std::partial_sum(capacity_begin.begin(), capacity_begin.end(), capacity_begin.begin());
    // Landmarks that no edge reaches keep their order after the others.
    std::vector<base_vertex*> landmarks(landmarks_.size());
    for (size_t l = 0; l < landmarks_.size(); ++l) {
        if (renumbered[l] < 0) {
            renumbered[l] = next_landmark++;
        }
        landmarks[renumbered[l]] = landmarks_[l];
        landmarks_[l]->set_solver_index(renumbered[l]);
    }
    landmarks_.swap(landmarks);

    // Each pose-landmark pair gets one coupling block, numbered in edge order.
    std::vector<observer> spread(capacity_begin.back());
    std::vector<int> count(landmarks_.size(), 0);
    int num_couplings = 0;
    for (edge_entry& entry : edges_) {
        const slot& a = entry.slots[0];
        const slot& b = entry.slots[1];
        if (a.type == kind::fixed || b.type == kind::fixed || a.type == b.type) {
            continue;
        }
        const slot& pose = a.type == kind::pose ? a : b;
        const slot& landmark = a.type == kind::landmark ? a : b;
        observer* first = spread.data() + capacity_begin[landmark.index];
        observer* last = first + count[landmark.index];
        const observer* found =
            std::find_if(first, last, [&](const observer& o) { return o.pose == pose.index; });
        if (found != last) {
            entry.coupling = found->coupling;
        } else {
            entry.coupling = num_couplings++;
            *last = {pose.index, entry.coupling};
            ++count[landmark.index];
        }
    }
    // Packed without the room left over, each landmark's observers in increasing pose order.
    observer_begin_.assign(landmarks_.size() + 1, 0);
    observers_.clear();
    // Left unset: every linearisation clears the blocks it adds to, on the threads that fill
    // them, so a few megabytes of fresh memory are not first written here on one thread.
    current_.h_pl.resize(num_couplings);
    observers_.reserve(num_couplings);
    for (size_t l = 0; l < landmarks_.size(); ++l) {
        const auto first = spread.begin() + capacity_begin[l];
        observers_.insert(observers_.end(), first, first + count[l]);
        std::sort(observers_.begin() + observer_begin_[l], observers_.end(),
                  [](const observer& x, const observer& y) { return x.pose < y.pose; });
        observer_begin_[l + 1] = static_cast<int>(observers_.size());
    }
    // Edges grouped by landmark, in their given order within a group (usually they come so).
    const auto by_landmark = [](const edge_entry& x, const edge_entry& y) {
        return landmark_of(x) < landmark_of(y);
    };
    if (!std::is_sorted(edges_.begin(), edges_.end(), by_landmark)) {
        std::stable_sort(edges_.begin(), edges_.end(), by_landmark);
    }
    pose_edges_begin_ = static_cast<std::size_t>(
        std::find_if(edges_.begin(), edges_.end(),
                     [](const edge_entry& entry) {
                         return landmark_of(entry) == std::numeric_limits<int>::max();
                     }) -
        edges_.begin());
    pose_pairs_.resize(current_.poses.h_pp_off.size());
    for (const auto& key_block : pose_pair_block) {
        pose_pairs_[key_block.second] = {static_cast<int>(key_block.first >> 32),
                                         static_cast<int>(key_block.first & 0xffffffffu)};
    }
}

template <int P, int L>
void block_solver<P, L>::build_reduced_pattern() {
    const int num_poses = static_cast<int>(poses_.size());
    // The block rows a <= b of every block column b, kept sorted and unique as they come: the
    // diagonal, the pose-pose edges and every pair of poses that share a landmark. The pairs
    // repeat for most landmarks, the distinct ones are few.
    std::vector<std::vector<int>> column_rows(num_poses);
    const auto add_block = [&column_rows](const int a, const int b) {
        auto& rows = column_rows[b];
        const auto it = std::lower_bound(rows.begin(), rows.end(), a);
        if (it == rows.end() || *it != a) {
            rows.insert(it, a);
        }
    };
    for (int b = 0; b < num_poses; ++b) {
        add_block(b, b);
    }
    for (const auto& pair : pose_pairs_) {
        add_block(pair.first, pair.second);
    }
    const int num_landmarks = static_cast<int>(landmarks_.size());
    for (int l = 0; l < num_landmarks; ++l) {
        const observer* list = observers_of(l);
        const int count = num_observers(l);
        for (int i = 0; i < count; ++i) {
            for (int j = i + 1; j < count; ++j) {
                add_block(list[i].pose, list[j].pose);
            }
        }
    }
    std::vector<int> column_start(num_poses + 1, 0);
    for (int b = 0; b < num_poses; ++b) {
        column_start[b + 1] = column_start[b] + static_cast<int>(column_rows[b].size());
    }
    const auto block_id = [&](const int a, const int b) {
        const auto& rows = column_rows[b];
        return column_start[b] +
               static_cast<int>(std::lower_bound(rows.begin(), rows.end(), a) - rows.begin());
    };

    s_blocks_.assign(column_start[num_poses], pose_block::Zero());
    s_block_row_.assign(s_blocks_.size(), 0);
    s_block_col_.assign(s_blocks_.size(), 0);
    s_block_rank_.assign(s_blocks_.size(), 0);
    for (int b = 0; b < num_poses; ++b) {
        for (size_t r = 0; r < column_rows[b].size(); ++r) {
            const int id = column_start[b] + static_cast<int>(r);
            s_block_row_[id] = column_rows[b][r];
            s_block_col_[id] = b;
            s_block_rank_[id] = static_cast<int>(r);
        }
    }
    diagonal_target_.resize(num_poses);
    for (int b = 0; b < num_poses; ++b) {
        diagonal_target_[b] = block_id(b, b);
    }
    for (size_t k = 0; k < pose_pairs_.size(); ++k) {
        off_diagonal_target_[k] = block_id(pose_pairs_[k].first, pose_pairs_[k].second);
    }
    target_begin_.assign(num_landmarks + 1, 0);
    for (int l = 0; l < num_landmarks; ++l) {
        const int count = num_observers(l);
        target_begin_[l + 1] = target_begin_[l] + count * (count + 1) / 2;
    }
    schur_targets_.resize(target_begin_.back());
    for (int l = 0; l < num_landmarks; ++l) {
        const observer* list = observers_of(l);
        const int count = num_observers(l);
        int* target = schur_targets_.data() + target_begin_[l];
        for (int i = 0; i < count; ++i) {
            for (int j = i; j < count; ++j) {
                *target++ = block_id(list[i].pose, list[j].pose);
            }
        }
    }

    // The compressed upper triangle: in column b P + c the rows of each block above the
    // diagonal, then rows b P .. b P + c of the diagonal block.
    const int n = P * num_poses;
    std::vector<Eigen::Triplet<double>> entries;
    for (size_t id = 0; id < s_blocks_.size(); ++id) {
        const int a = s_block_row_[id];
        const int b = s_block_col_[id];
        for (int c = 0; c < P; ++c) {
            const int rows = a == b ? c + 1 : P;
            for (int r = 0; r < rows; ++r) {
                entries.emplace_back(a * P + r, b * P + c, 0.0);
            }
        }
    }
    reduced_.resize(n, n);
    reduced_.setFromTriplets(entries.begin(), entries.end());
    reduced_.makeCompressed();
    rhs_p_.setZero(n);
}

template <int P, int L>
int block_solver<P, L>::landmark_of(const edge_entry& entry) {
    for (const slot& s : entry.slots) {
        if (s.type == kind::landmark) {
            return s.index;
        }
    }
    return std::numeric_limits<int>::max();
}

template <int P, int L>
void block_solver<P, L>::make_slices() {
    const int num_landmarks = static_cast<int>(landmarks_.size());
    const int count =
        std::min(max_slices, (num_landmarks + landmarks_per_slice - 1) / landmarks_per_slice);
    slices_.resize(count);
    // The place of each block of S among a slice's blocks, -1 where the slice adds nothing.
    std::vector<int> place(s_blocks_.size());
    std::size_t edge = 0;
    for (int k = 0; k < count; ++k) {
        slice& part = slices_[k];
        part.landmark_begin = k * num_landmarks / count;
        part.landmark_end = (k + 1) * num_landmarks / count;
        part.edge_begin = edge;
        while (edge < pose_edges_begin_ && landmark_of(edges_[edge]) < part.landmark_end) {
            ++edge;
        }
        part.edge_end = edge;
        part.sums.h_pp.assign(poses_.size(), pose_block::Zero());
        part.sums.g_p.setZero(P * poses_.size());
        part.schur_rhs.setZero(P * poses_.size());

        // The blocks of S the slice's landmarks add to, in increasing order; their targets become
        // places in that list.
        int* const targets_begin = schur_targets_.data() + target_begin_[part.landmark_begin];
        int* const targets_end = schur_targets_.data() + target_begin_[part.landmark_end];
        std::fill(place.begin(), place.end(), -1);
        for (const int* target = targets_begin; target != targets_end; ++target) {
            place[*target] = 0;
        }
        auto& ids = part.schur_ids;
        for (size_t id = 0; id < place.size(); ++id) {
            if (place[id] == 0) {
                place[id] = static_cast<int>(ids.size());
                ids.push_back(static_cast<int>(id));
            }
        }
        for (int* target = targets_begin; target != targets_end; ++target) {
            *target = place[*target];
        }
        part.schur_blocks.assign(ids.size(), pose_block::Zero());
    }
}

template <int P, int L>
template <typename Task>
void block_solver<P, L>::for_each_slice(const Task& task) {
    pool_.run(slices_.size(), [this, &task](const std::size_t k) { task(slices_[k]); });
}

template <int P, int L>
template <int D>
void block_solver<P, L>::accumulate(const edge_entry& entry, const double* const* jacobians,
                                    const double weight, pose_sums& poses,
                                    normal_equations& system) const {
    using error_matrix = Eigen::Matrix<double, D, D>;
    using error_vector = Eigen::Matrix<double, D, 1>;
    using pose_jacobian = Eigen::Matrix<double, D, P>;
    using landmark_jacobian = Eigen::Matrix<double, D, L>;
    const base_edge* edge = entry.edge;
    const error_matrix w = weight * Eigen::Map<const error_matrix>(edge->information_data());
    const error_vector w_e = w * Eigen::Map<const error_vector>(edge->error_data());

    // W J of each free vertex, D x its dimension.
    pose_jacobian w_j_pose[2];
    landmark_jacobian w_j_landmark[2];
    for (int k = 0; k < 2; ++k) {
        const slot& s = entry.slots[k];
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
    if (entry.coupling < 0) {
        return;
    }
    const slot& a = entry.slots[0];
    const slot& b = entry.slots[1];
    if (a.type == kind::pose && b.type == kind::pose) {
        // H(first, second) += J_first^T W J_second, first the smaller pose index.
        const int first = entry.swapped ? 1 : 0;
        const Eigen::Map<const pose_jacobian> j_first(jacobians[first]);
        poses.h_pp_off[entry.coupling].noalias() += j_first.transpose() * w_j_pose[1 - first];
    } else {
        const int pose = a.type == kind::pose ? 0 : 1;
        const Eigen::Map<const pose_jacobian> j_pose(jacobians[pose]);
        system.h_pl[entry.coupling].noalias() += j_pose.transpose() * w_j_landmark[1 - pose];
    }
}

template <int P, int L>
void block_solver<P, L>::accumulate_any(const int dimension, const edge_entry& entry,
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
        default:
            return accumulate<7>(entry, jacobians, weight, poses, system);
    }
}

template <int P, int L>
double block_solver<P, L>::linearize() {
    if (trial_is_current_) {
        std::swap(current_, trial_);
        trial_is_current_ = false;
        return trial_cost_;
    }
    return build(current_);
}

template <int P, int L>
double block_solver<P, L>::linearize_edges(const std::size_t begin, const std::size_t end,
                                           pose_sums& poses, normal_equations& system) {
    double cost = 0.0;
    for (std::size_t e = begin; e < end; ++e) {
        const edge_entry& entry = edges_[e];
        base_edge* edge = entry.edge;
        const double* jacobians[2] = {nullptr, nullptr};
        bool any_free = false;
        for (int k = 0; k < 2; ++k) {
            if (entry.slots[k].type != kind::fixed) {
                jacobians[k] = edge->jacobian_data(k);
                any_free = true;
            }
        }
        if (!any_free) {
            edge->compute_error();
            cost += edge->robust_chi2();
            continue;
        }
        edge->linearize_oplus();
        const double chi2 = edge->chi2();
        double weight = 1.0;
        double rho = chi2;
        if (const huber_kernel* kernel = edge->robust_kernel()) {
            kernel->robustify(chi2, rho, weight);
        }
        cost += rho;
        accumulate_any(edge->dimension(), entry, jacobians, weight, poses, system);
    }
    return cost;
}

template <int P, int L>
double block_solver<P, L>::evaluate_edges(const std::size_t begin, const std::size_t end) {
    double cost = 0.0;
    for (std::size_t e = begin; e < end; ++e) {
        edges_[e].edge->compute_error();
        cost += edges_[e].edge->robust_chi2();
    }
    return cost;
}

template <int P, int L>
double block_solver<P, L>::build(normal_equations& system) {
    // Each slice clears and fills its landmarks' blocks, and sums its pose blocks apart.
    for_each_slice([this, &system](slice& part) {
        part.sums.set_zero();
        for (int l = part.landmark_begin; l < part.landmark_end; ++l) {
            system.h_ll[l].setZero();
            system.g_l.template segment<L>(L * l).setZero();
            const observer* list = observers_of(l);
            for (int i = 0; i < num_observers(l); ++i) {
                system.h_pl[list[i].coupling].setZero();
            }
        }
        part.cost = linearize_edges(part.edge_begin, part.edge_end, part.sums, system);
    });
    system.poses.set_zero();
    double cost = 0.0;
    for (const slice& part : slices_) {
        system.poses.add(part.sums);
        cost += part.cost;
    }
    cost += linearize_edges(pose_edges_begin_, edges_.size(), system.poses, system);
    errors_are_current_ = true;
    return cost;
}

template <int P, int L>
double block_solver<P, L>::max_hessian_diagonal() const {
    double max_diagonal = 0.0;
    for (const auto& block : current_.poses.h_pp) {
        max_diagonal = std::max(max_diagonal, block.diagonal().maxCoeff());
    }
    for (const auto& block : current_.h_ll) {
        max_diagonal = std::max(max_diagonal, block.diagonal().maxCoeff());
    }
    return max_diagonal;
}

template <int P, int L>
void block_solver<P, L>::eliminate(slice& part, const double lambda) {
    // Each landmark adds Hpl Hll^-1 Hlp over its observers to S and Hpl Hll^-1 g_l to the
    // right-hand side; the caller subtracts and adds them.
    for (auto& block : part.schur_blocks) {
        block.setZero();
    }
    part.schur_rhs.setZero();
    for (int l = part.landmark_begin; l < part.landmark_end; ++l) {
        landmark_block damped = current_.h_ll[l];
        damped.diagonal().array() += lambda;
        h_ll_inverse_[l] = damped.inverse();
        const observer* list = observers_of(l);
        const int count = num_observers(l);
        part.weighted.resize(count);
        const auto g_l = current_.g_l.template segment<L>(L * l);
        for (int i = 0; i < count; ++i) {
            part.weighted[i].noalias() = current_.h_pl[list[i].coupling] * h_ll_inverse_[l];
            part.schur_rhs.template segment<P>(P * list[i].pose).noalias() +=
                part.weighted[i] * g_l;
        }
        const int* target = schur_targets_.data() + target_begin_[l];
        for (int i = 0; i < count; ++i) {
            for (int j = i; j < count; ++j) {
                part.schur_blocks[*target++].noalias() +=
                    part.weighted[i] * current_.h_pl[list[j].coupling].transpose();
            }
        }
    }
}

template <int P, int L>
bool block_solver<P, L>::solve(const double lambda) {
    const int num_poses = static_cast<int>(poses_.size());
    for_each_slice([this, lambda](slice& part) { eliminate(part, lambda); });

    // S = damped Hpp - the slices' sums, rhs = -g_p + theirs.
    for (auto& block : s_blocks_) {
        block.setZero();
    }
    for (int b = 0; b < num_poses; ++b) {
        pose_block& diagonal = s_blocks_[diagonal_target_[b]];
        diagonal = current_.poses.h_pp[b];
        diagonal.diagonal().array() += lambda;
    }
    for (size_t k = 0; k < current_.poses.h_pp_off.size(); ++k) {
        s_blocks_[off_diagonal_target_[k]] += current_.poses.h_pp_off[k];
    }
    rhs_p_ = -current_.poses.g_p;
    for (const slice& part : slices_) {
        for (size_t k = 0; k < part.schur_ids.size(); ++k) {
            s_blocks_[part.schur_ids[k]] -= part.schur_blocks[k];
        }
        rhs_p_ += part.schur_rhs;
    }

    if (0 < num_poses) {
        // Scatter the upper triangles of the blocks into the compressed matrix.
        double* values = reduced_.valuePtr();
        const auto* outer = reduced_.outerIndexPtr();
        for (size_t id = 0; id < s_blocks_.size(); ++id) {
            const int a = s_block_row_[id];
            const int b = s_block_col_[id];
            const pose_block& block = s_blocks_[id];
            for (int c = 0; c < P; ++c) {
                double* out = values + outer[b * P + c] + s_block_rank_[id] * P;
                const int rows = a == b ? c + 1 : P;
                for (int r = 0; r < rows; ++r) {
                    out[r] = block(r, c);
                }
            }
        }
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
    for_each_slice([this](const slice& part) {
        for (int l = part.landmark_begin; l < part.landmark_end; ++l) {
            Eigen::Matrix<double, L, 1> rhs = -current_.g_l.template segment<L>(L * l);
            const observer* list = observers_of(l);
            for (int i = 0; i < num_observers(l); ++i) {
                const observer& o = list[i];
                rhs.noalias() -= current_.h_pl[o.coupling].transpose() *
                                 delta_p_.template segment<P>(P * o.pose);
            }
            delta_l_.template segment<L>(L * l).noalias() = h_ll_inverse_[l] * rhs;
        }
    });
    return delta_p_.allFinite() && delta_l_.allFinite();
}

template <int P, int L>
double block_solver<P, L>::step_norm() const {
    return std::sqrt(delta_p_.squaredNorm() + delta_l_.squaredNorm());
}

template <int P, int L>
double block_solver<P, L>::predicted_decrease(const double lambda) const {
    return delta_p_.dot(lambda * delta_p_ - current_.poses.g_p) +
           delta_l_.dot(lambda * delta_l_ - current_.g_l);
}

template <int P, int L>
double block_solver<P, L>::apply_step() {
    // oplus may adjust the increment it is given: each vertex gets a copy.
    for (size_t i = 0; i < poses_.size(); ++i) {
        Eigen::Matrix<double, P, 1> step = delta_p_.template segment<P>(P * i);
        poses_[i]->push();
        poses_[i]->oplus(step.data());
    }
    for_each_slice([this](const slice& part) {
        for (int l = part.landmark_begin; l < part.landmark_end; ++l) {
            Eigen::Matrix<double, L, 1> step = delta_l_.template segment<L>(L * l);
            landmarks_[l]->push();
            landmarks_[l]->oplus(step.data());
        }
    });
    if (linearize_trials_ && !last_iteration_) {
        trial_cost_ = build(trial_);
        trial_is_current_ = true;
        return trial_cost_;
    }
    for_each_slice(
        [this](slice& part) { part.cost = evaluate_edges(part.edge_begin, part.edge_end); });
    double cost = 0.0;
    for (const slice& part : slices_) {
        cost += part.cost;
    }
    cost += evaluate_edges(pose_edges_begin_, edges_.size());
    errors_are_current_ = true;
    return cost;
}

template <int P, int L>
void block_solver<P, L>::undo_step() {
    for (base_vertex* vtx : poses_) {
        vtx->pop();
    }
    for (base_vertex* vtx : landmarks_) {
        vtx->pop();
    }
    trial_is_current_ = false;
    errors_are_current_ = false;
}

template class block_solver<6, 3>;
template class block_solver<7, 3>;

}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
