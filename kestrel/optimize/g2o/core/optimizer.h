#ifndef KESTREL_OPTIMIZE_G2O_CORE_OPTIMIZER_H
#define KESTREL_OPTIMIZE_G2O_CORE_OPTIMIZER_H

#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "kestrel/optimize/g2o/core/base_edge.h"
#include "kestrel/optimize/g2o/core/base_vertex.h"

namespace kestrel {
namespace optimize {
namespace g2o {

// An optimisation graph: it owns its vertices (unique ids) and edges. `initialize_optimization`
// selects the edges of one level and the vertices they touch; `optimize` runs a solver over that
// selection for a number of iterations and leaves every active edge's error at the final
// estimates. A force-stop flag, when set, is tested before every iteration.
class optimizer {
public:
    optimizer();
    virtual ~optimizer();

    optimizer(const optimizer&) = delete;
    optimizer& operator=(const optimizer&) = delete;

    // Adds a vertex; raises std::invalid_argument when its id is taken.
    base_vertex* add_vertex(std::unique_ptr<base_vertex> vtx);
    template <typename V>
    V* add_vertex(std::unique_ptr<V> vtx) {
        V* raw = vtx.get();
        add_vertex(std::unique_ptr<base_vertex>(std::move(vtx)));
        return raw;
    }
    // Adds an edge whose vertices all belong to the graph; raises std::invalid_argument otherwise.
    base_edge* add_edge(std::unique_ptr<base_edge> edge);
    // Removes and frees the vertex and the edges that touch it; false when it is not in the graph
    // (also for the address of a vertex already removed, which is not read).
    bool remove_vertex(base_vertex* vtx);

    // Null when no vertex has the id.
    base_vertex* vertex(int id) const;
    size_t num_vertices() const { return vertices_.size(); }
    size_t num_edges() const { return edges_.size(); }
    // The edges in the order they were added.
    std::vector<base_edge*> edges() const;

    void set_force_stop_flag(const std::atomic<bool>* flag) { force_stop_flag_ = flag; }
    const std::atomic<bool>* force_stop_flag() const { return force_stop_flag_; }
    bool terminate_requested() const;

    // Selects the edges whose level equals `level` and the vertices they touch; false when no
    // edge is selected.
    bool initialize_optimization(int level = 0);
    // Runs the solver for at most `iterations` iterations; returns the number run.
    virtual int optimize(unsigned int iterations) = 0;

    const std::vector<base_edge*>& active_edges() const { return active_edges_; }
    // Ordered by vertex id.
    const std::vector<base_vertex*>& active_vertices() const { return active_vertices_; }
    void compute_active_errors();
    // Sum of chi2 over the active edges, without and with their kernels.
    double active_chi2() const;
    double active_robust_chi2() const;

private:
    std::map<int, std::unique_ptr<base_vertex>> vertices_;
    std::vector<std::unique_ptr<base_edge>> edges_;
    std::vector<base_edge*> active_edges_;
    std::vector<base_vertex*> active_vertices_;
    const std::atomic<bool>* force_stop_flag_ = nullptr;
};

}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_CORE_OPTIMIZER_H
