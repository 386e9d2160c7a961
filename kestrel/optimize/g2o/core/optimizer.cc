/*
 * Owns the vertices and edges of a graph and selects the part an optimisation works on. Vertices
 * go in before the edges that join them, and each vertex carries a count of its edges that
 * insertion and removal keep in step. `initialize_optimization` then picks the edges of one level
 * and derives the active vertices from them; the error and cost sums run over that selection,
 * which borrows raw pointers from the owning containers.
 */
#include "kestrel/optimize/g2o/core/optimizer.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace kestrel {
namespace optimize {
namespace g2o {

optimizer::optimizer() = default;

optimizer::~optimizer() = default;

base_vertex* optimizer::add_vertex(std::unique_ptr<base_vertex> vtx) {
    if (!vtx) {
        throw std::invalid_argument("null vertex");
    }
    const int id = vtx->id();
    if (vertices_.count(id) != 0) {
        throw std::invalid_argument("vertex id already in the graph: " + std::to_string(id));
    }
    // Taken before the move below, which leaves `vtx` empty.
    base_vertex* raw = vtx.get();
    raw->graph_ = this;
    raw->num_edges_ = 0;
    raw->active_ = false;
    vertices_.emplace(id, std::move(vtx));
    return raw;
}

base_edge* optimizer::add_edge(std::unique_ptr<base_edge> edge) {
    if (!edge) {
        throw std::invalid_argument("null edge");
    }
    const size_t num_vertices = edge->num_vertices();
    // Every vertex is checked before any count is raised, so a rejected edge leaves the graph
    // unchanged.
    for (size_t k = 0; k < num_vertices; ++k) {
        const base_vertex* vtx = edge->vertex(k);
        if (vtx == nullptr || vtx->graph_ != this) {
            throw std::invalid_argument("edge with a vertex outside the graph");
        }
    }
    // Counts places, not distinct vertices: an edge that named one vertex twice would add 2, and
    // removal subtracts the same 2.
    for (size_t k = 0; k < num_vertices; ++k) {
        ++edge->vertex(k)->num_edges_;
    }
    edges_.push_back(std::move(edge));
    return edges_.back().get();
}

bool optimizer::remove_vertex(base_vertex* vtx) {
    if (vtx == nullptr) {
        return false;
    }
    // Found by address, not by id: a vertex that an earlier removal freed must not be read.
    const auto it = std::find_if(
        vertices_.begin(), vertices_.end(),
        [vtx](const auto& id_and_vertex) { return id_and_vertex.second.get() == vtx; });
    if (it == vertices_.end()) {
        return false;
    }
    if (0 < vtx->num_edges_) {
        // The edges that reach the vertex go with it; their other vertices lose them.
        const auto reaches_vtx = [vtx](const base_edge* edge) {
            for (size_t k = 0; k < edge->num_vertices(); ++k) {
                if (edge->vertex(k) == vtx) {
                    return true;
                }
            }
            return false;
        };
        // Must precede the erase from `edges_`, since the predicate dereferences the edges.
        active_edges_.erase(std::remove_if(active_edges_.begin(), active_edges_.end(), reaches_vtx),
                            active_edges_.end());
        // A partition keeps the doomed edges intact at the tail, where `remove_if` could leave
        // emptied pointers, so the loop below can still reach their vertices; being stable, it
        // also preserves the order of the remaining edges.
        const auto doomed = std::stable_partition(
            edges_.begin(), edges_.end(),
            [&](const std::unique_ptr<base_edge>& edge) { return !reaches_vtx(edge.get()); });
        for (auto edge = doomed; edge != edges_.end(); ++edge) {
            for (size_t k = 0; k < (*edge)->num_vertices(); ++k) {
                --(*edge)->vertex(k)->num_edges_;
            }
        }
        edges_.erase(doomed, edges_.end());
    }
    active_vertices_.erase(std::remove(active_vertices_.begin(), active_vertices_.end(), vtx),
                           active_vertices_.end());
    // Destroys the vertex, so the caller's pointer dangles from here on.
    vertices_.erase(it);
    return true;
}

base_vertex* optimizer::vertex(const int id) const {
    const auto it = vertices_.find(id);
    return it == vertices_.end() ? nullptr : it->second.get();
}

std::vector<base_edge*> optimizer::edges() const {
    std::vector<base_edge*> edges;
    edges.reserve(edges_.size());
    for (const auto& edge : edges_) {
        edges.push_back(edge.get());
    }
    return edges;
}

// Without a flag, no stop is ever requested.
bool optimizer::terminate_requested() const {
    return force_stop_flag_ != nullptr && force_stop_flag_->load();
}

bool optimizer::initialize_optimization(const int level) {
    // The selection is rebuilt from scratch; edges added later stay out of it until the next call.
    active_edges_.clear();
    active_vertices_.clear();
    for (const auto& id_vtx : vertices_) {
        id_vtx.second->active_ = false;
    }
    // A vertex is active when one of its edges is.
    for (const auto& edge : edges_) {
        if (edge->level() != level) {
            continue;
        }
        active_edges_.push_back(edge.get());
        for (size_t k = 0; k < edge->num_vertices(); ++k) {
            edge->vertex(k)->active_ = true;
        }
    }
    // Walking the owning container lists a vertex once, however many active edges share it.
    for (const auto& id_vtx : vertices_) {
        if (id_vtx.second->active_) {
            active_vertices_.push_back(id_vtx.second.get());
        }
    }
    // False when no edge has the requested level.
    return !active_edges_.empty();
}

void optimizer::compute_active_errors() {
    for (base_edge* edge : active_edges_) {
        edge->compute_error();
    }
}

// The sum is 0 when no edge is active.
double optimizer::active_chi2() const {
    double sum = 0.0;
    for (const base_edge* edge : active_edges_) {
        sum += edge->chi2();
    }
    return sum;
}

double optimizer::active_robust_chi2() const {
    double sum = 0.0;
    for (const base_edge* edge : active_edges_) {
        sum += edge->robust_chi2();
    }
    return sum;
}

}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
