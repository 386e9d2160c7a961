#ifndef KESTREL_OPTIMIZE_G2O_CORE_BASE_VERTEX_H
#define KESTREL_OPTIMIZE_G2O_CORE_BASE_VERTEX_H

#include <iosfwd>
#include <vector>

#include <Eigen/Core>

namespace kestrel {
namespace optimize {
namespace g2o {

class optimizer;

// A variable of an optimisation graph: an estimate on a manifold with a tangent space of
// `dimension` numbers, moved by `oplus` with a tangent increment. The solvers see the estimate
// only through `oplus` and `push`/`pop`; the edges read the typed estimate.
class base_vertex {
public:
    explicit base_vertex(int dimension);
    virtual ~base_vertex();

    base_vertex(const base_vertex&) = delete;
    base_vertex& operator=(const base_vertex&) = delete;

    int id() const { return id_; }
    void set_id(int id) { id_ = id; }
    bool fixed() const { return fixed_; }
    void set_fixed(bool fixed) { fixed_ = fixed; }
    bool marginalized() const { return marginalized_; }
    void set_marginalized(bool marginalized) { marginalized_ = marginalized; }

    int dimension() const { return dimension_; }

    // Where the last solver built over the vertex placed it among its free vertices of the same
    // kind, -1 before any: a solver finds an edge's vertices through it without a lookup table
    // and checks it against its own list, so a stale value is never trusted.
    int solver_index() const { return solver_index_; }
    void set_solver_index(int index) { solver_index_ = index; }

    // Moves the estimate by the tangent increment (the caller's array may be adjusted).
    void oplus(double* delta) { oplus_impl(delta); }
    void set_to_origin() { set_to_origin_impl(); }

    // Keeps a copy of the estimate, and puts it back: a solver's rejected step leaves the
    // estimate bit-identical to what it was.
    virtual void push() = 0;
    virtual void pop() = 0;

    virtual bool read(std::istream& is) = 0;
    virtual bool write(std::ostream& os) const = 0;

protected:
    virtual void oplus_impl(double* delta) = 0;
    virtual void set_to_origin_impl() = 0;

private:
    const int dimension_;
    int id_ = -1;
    bool fixed_ = false;
    bool marginalized_ = false;
    int solver_index_ = -1;

    // Kept by the graph that holds the vertex: the graph, the number of the graph's edges that
    // reach it and whether an edge of the selected level does.
    friend class optimizer;
    const optimizer* graph_ = nullptr;
    int num_edges_ = 0;
    bool active_ = false;
};

// A vertex with a typed estimate T and D degrees of freedom. `Derived` provides the increment
// rule `apply_increment(const T&, const double* delta) const -> T`, which `oplus` applies and the
// numerical Jacobians of the edges move the estimate by.
template <typename Derived, int D, typename T>
class base_vertex_t : public base_vertex {
public:
    static constexpr int dimension_v = D;
    using estimate_type = T;

    base_vertex_t() : base_vertex(D) {}

    const T& estimate() const { return estimate_; }
    void set_estimate(const T& estimate) { estimate_ = estimate; }

    void push() override { backup_ = estimate_; }
    void pop() override { estimate_ = backup_; }

protected:
    void oplus_impl(double* delta) override {
        estimate_ = static_cast<const Derived*>(this)->apply_increment(estimate_, delta);
    }

    T estimate_;

private:
    T backup_;

public:
    EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};

}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_CORE_BASE_VERTEX_H
