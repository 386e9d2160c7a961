#ifndef KESTREL_OPTIMIZE_G2O_CORE_BLOCK_STRUCTURE_H
#define KESTREL_OPTIMIZE_G2O_CORE_BLOCK_STRUCTURE_H

#include <cstddef>
#include <utility>
#include <vector>

#include <Eigen/SparseCore>

#include "kestrel/optimize/g2o/core/base_edge.h"
#include "kestrel/optimize/g2o/core/base_vertex.h"

namespace kestrel {
namespace optimize {
namespace g2o {

// Which blocks the normal equations of a graph hold and where each lands, worked out once per
// optimisation: free poses (dimension P) and marginalised landmarks (dimension L) numbered in
// the order the edges reach them, the edges grouped by landmark, one pose-landmark block per
// observing pose, one pose-pose block per pair of poses an edge joins, the blocks (a, b), a <= b,
// of the reduced system S = Hpp - Hpl Hll^-1 Hlp and their compressed sparsity pattern, and the
// slices: fixed runs of landmarks, sized by the problem and not by the machine, whose work runs
// in parallel.
template <int P, int L>
class block_structure {
public:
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
    // A run of landmarks, the edges that reach them, and the blocks of S they add to, in
    // increasing order (`schur_targets` of its landmarks are places in this list).
    struct slice {
        int landmark_begin = 0;
        int landmark_end = 0;
        std::size_t edge_begin = 0;
        std::size_t edge_end = 0;
        std::vector<int> schur_ids;
    };

    // Raises std::logic_error when a free vertex has the wrong dimension, or an edge joins two
    // free landmarks, touches more than two vertices or has an error of more than 7 numbers.
    block_structure(const std::vector<base_vertex*>& vertices,
                    const std::vector<base_edge*>& edges);

    // The largest error dimension an edge may have.
    static constexpr int max_dimension = 7;

    const std::vector<base_vertex*>& poses() const { return poses_; }
    const std::vector<base_vertex*>& landmarks() const { return landmarks_; }
    int num_poses() const { return static_cast<int>(poses_.size()); }
    int num_landmarks() const { return static_cast<int>(landmarks_.size()); }

    // Edges that reach a free landmark, grouped by landmark, then [pose_edges_begin, end) the
    // others.
    const std::vector<edge_entry>& edges() const { return edges_; }
    std::size_t pose_edges_begin() const { return pose_edges_begin_; }

    // The observers of landmark l in increasing pose order.
    const observer* observers_of(int l) const { return observers_.data() + observer_begin_[l]; }
    int num_observers(int l) const { return observer_begin_[l + 1] - observer_begin_[l]; }
    // The block of its slice's list that each pair (i <= j) of landmark l's observers adds to,
    // row by row of the upper triangle.
    const int* schur_targets_of(int l) const { return schur_targets_.data() + target_begin_[l]; }
    int num_couplings() const { return num_couplings_; }
    // The poses (smaller index, larger index) of each pose-pose block.
    const std::vector<std::pair<int, int>>& pose_pairs() const { return pose_pairs_; }

    const std::vector<slice>& slices() const { return slices_; }

    // The blocks (a, b), a <= b, of S in column order: block row and column, the block's rank
    // among the blocks of its column, and where the diagonal and the pose-pose blocks sit.
    std::size_t num_reduced_blocks() const { return s_block_row_.size(); }
    int reduced_block_row(std::size_t id) const { return s_block_row_[id]; }
    int reduced_block_col(std::size_t id) const { return s_block_col_[id]; }
    int reduced_block_rank(std::size_t id) const { return s_block_rank_[id]; }
    int diagonal_block(int pose) const { return diagonal_target_[pose]; }
    int pose_pair_block(std::size_t pair) const { return off_diagonal_target_[pair]; }
    // The compressed upper triangle of S, zeros in every place: in column b P + c the rows of
    // each block above the diagonal, then rows b P .. b P + c of the diagonal block.
    const Eigen::SparseMatrix<double>& reduced_pattern() const { return reduced_pattern_; }

    // The free landmark an edge reaches, or the largest int when it reaches none.
    static int landmark_of(const edge_entry& entry);

private:
    void index_vertices(const std::vector<base_vertex*>& vertices);
    // The slot of a vertex this structure indexed; fixed for any other.
    slot slot_of(const base_vertex* vtx) const;
    void index_edges(const std::vector<base_edge*>& edges);
    void build_reduced_pattern();
    void make_slices();

    std::vector<base_vertex*> poses_;
    std::vector<base_vertex*> landmarks_;
    std::vector<edge_entry> edges_;
    std::size_t pose_edges_begin_ = 0;
    std::vector<observer> observers_;
    std::vector<int> observer_begin_;
    std::vector<int> schur_targets_;
    std::vector<int> target_begin_;
    int num_couplings_ = 0;
    std::vector<std::pair<int, int>> pose_pairs_;
    std::vector<slice> slices_;

    std::vector<int> s_block_row_;
    std::vector<int> s_block_col_;
    std::vector<int> s_block_rank_;
    std::vector<int> diagonal_target_;
    std::vector<int> off_diagonal_target_;
    Eigen::SparseMatrix<double> reduced_pattern_;
};

extern template class block_structure<6, 3>;
extern template class block_structure<7, 3>;

}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_CORE_BLOCK_STRUCTURE_H
