#ifndef KESTREL_OPTIMIZE_G2O_CORE_BASE_VERTEX_H
#define KESTREL_OPTIMIZE_G2O_CORE_BASE_VERTEX_H

#include <iosfwd>
#include <vector>

#include <Eigen/Core>

namespace kestrel {
namespace optimize {
namespace g2o {

class optimizer;

// A variable of an optimisation graph: an estimate on a manifold of `parameter_size` numbers with
// a tangent space of `dimension` numbers, moved by `oplus` with a tangent increment. The solvers
// see the estimate only through its parameter form and `plus`, so that every vertex type can be
// optimised by every solver.
class base_vertex {
public:
    base_vertex(int dimension, int parameter_size);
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
    int parameter_size() const { return parameter_size_; }

    // Where the last solver built over the vertex placed it among its free vertices of the same
    // kind, -1 before any: a solver finds an edge's vertices through it without a lookup table
    // and checks it against its own list, so a stale value is never trusted.
    int solver_index() const { return solver_index_; }
    void set_solver_index(int index) { solver_index_ = index; }

    // The estimate in its parameter form, and back.
    virtual void get_parameters(double* x) const = 0;
    virtual void set_parameters(const double* x) = 0;

    // The parameters of the estimate x moved by the increment delta, by the same rule as `oplus`
    // (x_plus_delta may not alias x).
    virtual void plus(const double* x, const double* delta, double* x_plus_delta) const = 0;
    // An increment delta with plus(x, delta) = y.
    virtual void minus(const double* y, const double* x, double* delta) const = 0;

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
    const int parameter_size_;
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

// A vertex with a typed estimate T. `Derived` provides the static parameter codecs
// `encode(const T&, double*)` and `decode(const double*) -> T` and the increment rule
// `apply_increment(const T&, const double* delta) const -> T`; the rest follows from them.
template <typename Derived, int D, typename T, int P>
class base_vertex_t : public base_vertex {
public:
    static constexpr int dimension_v = D;
    static constexpr int parameter_size_v = P;
    using estimate_type = T;

    base_vertex_t() : base_vertex(D, P) {}

    const T& estimate() const { return estimate_; }
    void set_estimate(const T& estimate) { estimate_ = estimate; }

    void get_parameters(double* x) const override { Derived::encode(estimate_, x); }
    void set_parameters(const double* x) override { estimate_ = Derived::decode(x); }

    void plus(const double* x, const double* delta, double* x_plus_delta) const override {
        Derived::encode(
            static_cast<const Derived*>(this)->apply_increment(Derived::decode(x), delta),
            x_plus_delta);
    }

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
