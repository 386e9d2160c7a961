/*
 * Works out, once per problem, where every block of the normal equations and of the reduced pose
 * system goes, so that the numeric passes need no searching. Free vertices are numbered first,
 * then edges are resolved to those numbers, grouped by landmark and given coupling blocks. The
 * landmarks' observer lists then yield the sparsity pattern of the upper triangle of S and a
 * target block for each pair of observers. Last, the landmarks are cut into slices and the targets
 * rewritten relative to each slice, so the four steps have to run in this order, and once.
 */
#include "kestrel/optimize/g2o/core/block_structure.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <unordered_map>

namespace kestrel {
namespace optimize {
namespace g2o {

namespace {

// Landmarks are split into slices of about this many, at most `max_slices` of them.
constexpr int landmarks_per_slice = 128;
constexpr int max_slices = 8;

}  // namespace

template <int P, int L>
block_structure<P, L>::block_structure(const std::vector<base_vertex*>& vertices,
                                       const std::vector<base_edge*>& edges) {
    index_vertices(vertices);
    index_edges(edges);
    build_reduced_pattern();
    make_slices();
}

template <int P, int L>
void block_structure<P, L>::index_vertices(const std::vector<base_vertex*>& vertices) {
    // Poses and landmarks are numbered separately, each from 0 in the order given. The index is
    // also written into the vertex, which is how `slot_of` finds it again; fixed vertices are
    // skipped and keep whatever index they had.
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
}

template <int P, int L>
typename block_structure<P, L>::slot block_structure<P, L>::slot_of(const base_vertex* vtx) const {
    if (vtx == nullptr || vtx->fixed()) {
        return {};
    }
    const kind type = vtx->marginalized() ? kind::landmark : kind::pose;
    const auto& list = vtx->marginalized() ? landmarks_ : poses_;
    const int index = vtx->solver_index();
    // The index stored in a vertex may stem from elsewhere, so it counts only if this structure's
    // list holds the same vertex at that place. A free vertex that was not handed to the
    // constructor fails the test and gets the same default slot as a fixed one.
    if (index < 0 || static_cast<int>(list.size()) <= index || list[index] != vtx) {
        return {};
    }
    return {type, index};
}

template <int P, int L>
void block_structure<P, L>::index_edges(const std::vector<base_edge*>& edges) {
    // Pose-pose blocks by the pair (smaller index, larger index).
    std::unordered_map<std::uint64_t, int> pose_pair_block;
    // Room for each landmark's observers: one per edge joining it to a free pose.
    std::vector<int> capacity_begin(landmarks_.size() + 1, 0);
    // Landmarks are numbered in the order the edges first reach them: edges given grouped by
    // landmark are then in order already, and every pass over them reads them as they were made.
    std::vector<int> renumbered(landmarks_.size(), -1);
    // During the first pass over the edges only the slots receive the new landmark numbers.
    // `landmarks_` and the vertices' own indices must keep the old order until the pass ends,
    // because `slot_of` checks one against the other.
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
            // The pair is ordered before it is packed, so edges 2-5 and 5-2 both give the key (2
            // << 32) | 5 and share one block; `swapped` records that the second runs against the
            // block's orientation.
            const std::uint64_t key =
                (static_cast<std::uint64_t>(std::min(a.index, b.index)) << 32) |
                static_cast<std::uint64_t>(std::max(a.index, b.index));
            const auto inserted =
                pose_pair_block.emplace(key, static_cast<int>(off_diagonal_target_.size()));
            if (inserted.second) {
                // Holds the place until `build_reduced_pattern` knows the block's number in S.
                off_diagonal_target_.push_back(-1);
            }
            entry.coupling = inserted.first->second;
        } else if (a.type != kind::fixed && b.type != kind::fixed) {
            // Counts are stored one place to the right so that the running sum below turns them
            // into start offsets: counts 2, 0, 3 are held as 0, 2, 0, 3 and become 0, 2, 2, 5.
            ++capacity_begin[landmark_of(entry) + 1];
        }
        edges_.push_back(entry);
    }
    std::partial_sum(capacity_begin.begin(), capacity_begin.end(), capacity_begin.begin());
    // Landmarks that no edge reaches keep their order after the others.
    std::vector<base_vertex*> landmarks(landmarks_.size());
    // With three landmarks of which the edges reach number 2 first and then number 0, `renumbered`
    // ends as 1, 2, 0. From here on the list, the vertices' indices and the edges' slots agree
    // again.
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
    num_couplings_ = 0;
    for (edge_entry& entry : edges_) {
        const slot& a = entry.slots[0];
        const slot& b = entry.slots[1];
        if (a.type == kind::fixed || b.type == kind::fixed || a.type == b.type) {
            continue;
        }
        const slot& pose = a.type == kind::pose ? a : b;
        const slot& landmark = a.type == kind::landmark ? a : b;
        // A landmark's observers are searched linearly among those found so far. Several edges
        // between the same pose and landmark share one coupling block, so `count` can stay below
        // the room reserved, which was one place per edge.
        observer* first = spread.data() + capacity_begin[landmark.index];
        observer* last = first + count[landmark.index];
        const observer* found =
            std::find_if(first, last, [&](const observer& o) { return o.pose == pose.index; });
        if (found != last) {
            entry.coupling = found->coupling;
        } else {
            entry.coupling = num_couplings_++;
            *last = {pose.index, entry.coupling};
            ++count[landmark.index];
        }
    }
    // Packed without the room left over, each landmark's observers in increasing pose order.
    observer_begin_.assign(landmarks_.size() + 1, 0);
    observers_.clear();
    observers_.reserve(num_couplings_);
    for (size_t l = 0; l < landmarks_.size(); ++l) {
        const auto first = spread.begin() + capacity_begin[l];
        observers_.insert(observers_.end(), first, first + count[l]);
        // The increasing pose order is what lets later loops over i <= j name only blocks with row
        // <= column. Coupling numbers move along with their observers, so the blocks the edges
        // refer to stay valid.
        std::sort(observers_.begin() + observer_begin_[l], observers_.end(),
                  [](const observer& x, const observer& y) { return x.pose < y.pose; });
        observer_begin_[l + 1] = static_cast<int>(observers_.size());
    }
    // Edges grouped by landmark, in their given order within a group (usually they come so).
    const auto by_landmark = [](const edge_entry& x, const edge_entry& y) {
        return landmark_of(x) < landmark_of(y);
    };
    // Edges without a free landmark compare as the largest int and end up last, which makes
    // `pose_edges_begin_` the boundary between the two groups. An edge from a landmark to a fixed
    // pose still belongs to its landmark's group.
    if (!std::is_sorted(edges_.begin(), edges_.end(), by_landmark)) {
        std::stable_sort(edges_.begin(), edges_.end(), by_landmark);
    }
    pose_edges_begin_ = static_cast<std::size_t>(
        std::find_if(edges_.begin(), edges_.end(),
                     [](const edge_entry& entry) {
                         return landmark_of(entry) == std::numeric_limits<int>::max();
                     }) -
        edges_.begin());
    pose_pairs_.resize(off_diagonal_target_.size());
    // The map's iteration order does not matter, since each entry carries its own block number;
    // the key's upper half is the smaller pose index, the row.
    for (const auto& key_block : pose_pair_block) {
        pose_pairs_[key_block.second] = {static_cast<int>(key_block.first >> 32),
                                         static_cast<int>(key_block.first & 0xffffffffu)};
    }
}

template <int P, int L>
void block_structure<P, L>::build_reduced_pattern() {
    const int num_poses = static_cast<int>(poses_.size());
    // The block rows a <= b of every block column b, kept sorted and unique as they come: the
    // diagonal, the pose-pose edges and every pair of poses that share a landmark. The pairs
    // repeat for most landmarks, the distinct ones are few.
    std::vector<std::vector<int>> column_rows(num_poses);
    // Expects a <= b; a swapped pair would put a block below the diagonal, outside the triangle
    // that is stored.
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
    // Blocks are numbered column by column, by increasing row. For three poses with pairs 0-1 and
    // 1-2 the columns hold rows {0}, {0, 1}, {1, 2} and start at 0, 1, 3, so block (1, 2) is 3 and
    // block (2, 2) is 4. The pair must already be in the pattern: for an absent one the search
    // would return another block's number.
    const auto block_id = [&](const int a, const int b) {
        const auto& rows = column_rows[b];
        return column_start[b] +
               static_cast<int>(std::lower_bound(rows.begin(), rows.end(), a) - rows.begin());
    };

    const std::size_t num_blocks = column_start[num_poses];
    s_block_row_.assign(num_blocks, 0);
    s_block_col_.assign(num_blocks, 0);
    s_block_rank_.assign(num_blocks, 0);
    for (int b = 0; b < num_poses; ++b) {
        for (size_t r = 0; r < column_rows[b].size(); ++r) {
            const int id = column_start[b] + static_cast<int>(r);
            s_block_row_[id] = column_rows[b][r];
            s_block_col_[id] = b;
            // All blocks above a given one in its column are full P-row blocks, because the
            // diagonal block comes last. In the compressed matrix a block's values therefore start
            // rank * P entries into each of its scalar columns.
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
        // One target per unordered pair of observers, each with itself included: 3 observers need
        // 6, in the order (0,0), (0,1), (0,2), (1,1), (1,2), (2,2). Code that walks the targets
        // has to use the same nested order.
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

    const int n = P * num_poses;
    std::vector<Eigen::Triplet<double>> entries;
    for (size_t id = 0; id < num_blocks; ++id) {
        const int a = s_block_row_[id];
        const int b = s_block_col_[id];
        for (int c = 0; c < P; ++c) {
            // Diagonal blocks contribute only their upper triangle, 21 entries for P = 6 against
            // 36 for an off-diagonal block. The zero values are kept as explicit entries, so the
            // pattern is complete before any number is known.
            const int rows = a == b ? c + 1 : P;
            for (int r = 0; r < rows; ++r) {
                entries.emplace_back(a * P + r, b * P + c, 0.0);
            }
        }
    }
    reduced_pattern_.resize(n, n);
    reduced_pattern_.setFromTriplets(entries.begin(), entries.end());
    reduced_pattern_.makeCompressed();
}

// An edge has at most one landmark slot, as `index_edges` rejects two, so the first one found is
// the answer.
template <int P, int L>
int block_structure<P, L>::landmark_of(const edge_entry& entry) {
    for (const slot& s : entry.slots) {
        if (s.type == kind::landmark) {
            return s.index;
        }
    }
    return std::numeric_limits<int>::max();
}

template <int P, int L>
void block_structure<P, L>::make_slices() {
    const int num_landmarks = static_cast<int>(landmarks_.size());
    // Rounds up, then caps: 300 landmarks give 3 slices of 100, 2000 give 8 of 250, and none give
    // no slices at all. The count depends on the landmarks alone, not on the threads, which keeps
    // the order of summation fixed.
    const int count =
        std::min(max_slices, (num_landmarks + landmarks_per_slice - 1) / landmarks_per_slice);
    slices_.resize(count);
    // The place of each block of S among a slice's blocks, -1 where the slice adds nothing.
    std::vector<int> place(num_reduced_blocks());
    // Carries on from slice to slice: the edges are sorted by landmark, so a single sweep assigns
    // each landmark edge to exactly one slice. The edges from `pose_edges_begin_` on stay outside
    // all slices.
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

        // The blocks of S the slice's landmarks add to, in increasing order; their targets become
        // places in that list.
        int* const targets_begin = schur_targets_.data() + target_begin_[part.landmark_begin];
        int* const targets_end = schur_targets_.data() + target_begin_[part.landmark_end];
        std::fill(place.begin(), place.end(), -1);
        for (const int* target = targets_begin; target != targets_end; ++target) {
            place[*target] = 0;
        }
        auto& ids = part.schur_ids;
        // Scanning by id makes the list increasing. Targets 7, 2, 7 give `schur_ids` 2, 7 and
        // become the places 1, 0, 1, so a slice needs room only for the blocks it touches.
        for (size_t id = 0; id < place.size(); ++id) {
            if (place[id] == 0) {
                place[id] = static_cast<int>(ids.size());
                ids.push_back(static_cast<int>(id));
            }
        }
        // Each landmark lies in one slice, so its targets are converted once; afterwards they mean
        // something only together with that slice's `schur_ids`.
        for (int* target = targets_begin; target != targets_end; ++target) {
            *target = place[*target];
        }
    }
}

// The member definitions live in this source file, so another pair of dimensions needs its own
// instantiation here.
template class block_structure<6, 3>;
template class block_structure<7, 3>;

}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
