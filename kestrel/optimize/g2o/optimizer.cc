/*
 * Keeps a graph of owned vertices and edges together with raw-pointer views of it: an incidence
 * list per vertex and the active selection. Vertices must be added before the edges that join
 * them, because an edge is accepted only if its vertices have incidence lists. The selection is a
 * snapshot taken by initialize_optimization, and the error and chi2 methods loop over it, so an
 * edge added later stays out until the next call. Removing a vertex also purges the pointers to it
 * and its edges from these views.
 */
#include "kestrel/optimize/g2o/optimizer.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <unordered_set>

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
    // The raw pointer is taken before the move below leaves vtx empty.
    base_vertex* raw = vtx.get();
    vertices_.emplace(id, std::move(vtx));
    // Every vertex of the graph has an incidence list: finding it is the membership test.
    incident_edges_.try_emplace(raw);
    return raw;
}

base_edge* optimizer::add_edge(std::unique_ptr<base_edge> edge) {
    if (!edge) {
        throw std::invalid_argument("null edge");
    }
    // The lists are all looked up before any is changed, so an edge with one foreign vertex throws
    // without leaving its pointer in the lists of the others. Unused slots stay null.
    std::array<std::vector<base_edge*>*, base_edge::max_vertices> lists{};
    for (size_t k = 0; k < edge->num_vertices(); ++k) {
        const base_vertex* vtx = edge->vertex(k);
        const auto it = vtx ? incident_edges_.find(vtx) : incident_edges_.end();
        if (it == incident_edges_.end()) {
            throw std::invalid_argument("edge with a vertex outside the graph");
        }
        lists[k] = &it->second;
    }
    base_edge* raw = edge.get();
    for (size_t k = 0; k < edge->num_vertices(); ++k) {
        lists[k]->push_back(raw);
    }
    edges_.push_back(std::move(edge));
    return raw;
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
    const auto incident = incident_edges_.find(vtx);
    if (incident != incident_edges_.end()) {
        // A set drops repeats: an edge that names this vertex twice was pushed twice onto its list
        // but must be handled once. It also makes the membership tests below quick.
        const std::unordered_set<const base_edge*> doomed(incident->second.begin(),
                                                          incident->second.end());
        // Unlink the doomed edges from their other vertices, then free them.
        for (const base_edge* edge : doomed) {
            for (const base_vertex* other : edge->vertices()) {
                // This vertex's own list is skipped because it is being read through doomed and is
                // erased as a whole further down.
                if (other == vtx) {
                    continue;
                }
                auto& list = incident_edges_[other];
                list.erase(std::remove(list.begin(), list.end(), edge), list.end());
            }
        }
        // This erase frees the edges, so it has to follow the loop above, which still reads their
        // vertices. From here on doomed holds addresses that are only compared, not dereferenced.
        edges_.erase(std::remove_if(edges_.begin(), edges_.end(),
                                    [&doomed](const std::unique_ptr<base_edge>& edge) {
                                        return doomed.count(edge.get()) != 0;
                                    }),
                     edges_.end());
        // The order of the remaining active edges is preserved, and nothing is removed when no
        // doomed edge was selected.
        active_edges_.erase(
            std::remove_if(active_edges_.begin(), active_edges_.end(),
                           [&doomed](const base_edge* edge) { return doomed.count(edge) != 0; }),
            active_edges_.end());
        incident_edges_.erase(incident);
    }
    active_vertices_.erase(std::remove(active_vertices_.begin(), active_vertices_.end(), vtx),
                           active_vertices_.end());
    // Frees the vertex, so it comes last, after the edges and views that refer to it have been
    // cleared.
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

bool optimizer::terminate_requested() const {
    // Without a flag the answer is false, so a run is then bounded only by its own stopping rules.
    return force_stop_flag_ != nullptr && force_stop_flag_->load();
}

bool optimizer::initialize_optimization(const int level) {
    active_edges_.clear();
    active_vertices_.clear();
    for (const auto& edge : edges_) {
        if (edge->level() == level) {
            active_edges_.push_back(edge.get());
        }
    }
    // A vertex is active when one of its edges is.
    for (const auto& id_vtx : vertices_) {
        // at() relies on add_vertex having created a list for each vertex, even one without edges;
        // an empty list makes any_of false and leaves the vertex inactive.
        const auto& incident = incident_edges_.at(id_vtx.second.get());
        if (std::any_of(incident.begin(), incident.end(),
                        [level](const base_edge* edge) { return edge->level() == level; })) {
            // Walking vertices_ rather than the edges adds each vertex once, in the container's
            // order, however many selected edges touch it.
            active_vertices_.push_back(id_vtx.second.get());
        }
    }
    return !active_edges_.empty();
}

void optimizer::compute_active_errors() {
    for (base_edge* edge : active_edges_) {
        edge->compute_error();
    }
}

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
        // Takes each edge's robust cost, so the total can differ from active_chi2() for the same
        // errors.
        sum += edge->robust_chi2();
    }
    return sum;
}

}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
