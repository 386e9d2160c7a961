#ifndef KESTREL_OPTIMIZE_G2O_CORE_BASE_EDGE_H
#define KESTREL_OPTIMIZE_G2O_CORE_BASE_EDGE_H

#include <array>
#include <istream>
#include <memory>
#include <ostream>

#include <Eigen/Core>

#include "kestrel/optimize/g2o/core/base_vertex.h"
#include "kestrel/optimize/g2o/core/huber_kernel.h"

namespace kestrel {
namespace optimize {
namespace g2o {

// A term of an optimisation graph: an error e of `dimension` numbers over its vertices, weighted
// by an information matrix Omega (chi2 = e^T Omega e, without the kernel) and optionally by a
// Huber kernel. Jacobians are taken with respect to each vertex's tangent increment. An edge
// whose level differs from the one an optimisation is initialised with is left out of it.
class base_edge {
public:
    base_edge(int dimension, size_t num_vertices);
    virtual ~base_edge();

    base_edge(const base_edge&) = delete;
    base_edge& operator=(const base_edge&) = delete;

    int dimension() const { return dimension_; }
    static constexpr size_t max_vertices = 4;

    size_t num_vertices() const { return num_vertices_; }
    // Raises std::out_of_range for an index beyond the edge's vertices.
    base_vertex* vertex(const size_t i) const { return vertices_.at(check_index(i)); }
    void set_vertex(const size_t i, base_vertex* v) { vertices_.at(check_index(i)) = v; }

    int id() const { return id_; }
    void set_id(int id) { id_ = id; }
    int level() const { return level_; }
    void set_level(int level) { level_ = level; }

    // Takes the kernel over; null removes it.
    void set_robust_kernel(std::unique_ptr<huber_kernel> kernel) {
        has_kernel_ = kernel != nullptr;
        if (has_kernel_) {
            kernel_ = *kernel;
        }
    }
    // Sets a copy of the kernel, without an allocation (edges are made by the ten thousand).
    void set_robust_kernel(const huber_kernel& kernel) {
        has_kernel_ = true;
        kernel_ = kernel;
    }
    // Null without a kernel.
    const huber_kernel* robust_kernel() const { return has_kernel_ ? &kernel_ : nullptr; }

    // The error at the vertices' current estimates, stored in the edge.
    virtual void compute_error() = 0;
    // e^T Omega e of the stored error.
    virtual double chi2() const = 0;
    // The one linearisation of an edge: the error at the vertices' current estimates and the
    // Jacobian with respect to the increment of each vertex that is not fixed, stored in the
    // edge. The Jacobians of fixed vertices are left as they were.
    virtual void linearize_oplus() = 0;

    // The stored error, `dimension` numbers.
    virtual const double* error_data() const = 0;
    // The stored Jacobian of vertex i, row-major dimension x the vertex's dimension.
    virtual const double* jacobian_data(size_t i) const = 0;
    // The information matrix, column-major dimension x dimension.
    virtual const double* information_data() const = 0;

    // The kernel's cost of the stored error: rho(chi2), or chi2 without a kernel.
    double robust_chi2() const;
    // The error at the vertices' current estimates (compute_error) and its kernel's cost.
    double evaluate_robust();
    // The edge linearised (linearize_oplus) and its kernel's cost; `weight` is set to the
    // kernel's weight rho'(chi2) of the error, 1 without a kernel.
    double linearize_robust(double& weight);

    virtual bool read(std::istream& is) = 0;
    virtual bool write(std::ostream& os) const = 0;

private:
    size_t check_index(size_t i) const;

    const int dimension_;
    const size_t num_vertices_;
    std::array<base_vertex*, max_vertices> vertices_{};
    // The kernel is held in place: edges are many and small.
    bool has_kernel_ = false;
    huber_kernel kernel_{0.0};
    int id_ = -1;
    int level_ = 0;
};

// An edge with an error of D numbers and a measurement of type E.
template <int D, typename E>
class base_fixed_edge : public base_edge {
public:
    static constexpr int dimension_v = D;
    using error_vector = Eigen::Matrix<double, D, 1>;
    using information_type = Eigen::Matrix<double, D, D>;
    using measurement_type = E;

    explicit base_fixed_edge(const size_t num_vertices)
        : base_edge(D, num_vertices),
          measurement_(),
          information_(information_type::Identity()),
          error_(error_vector::Zero()) {}

    const E& measurement() const { return measurement_; }
    void set_measurement(const E& measurement) { measurement_ = measurement; }
    const information_type& information() const { return information_; }
    void set_information(const information_type& information) { information_ = information; }
    const error_vector& error() const { return error_; }

    double chi2() const override { return error_.dot(information_ * error_); }
    const double* information_data() const override { return information_.data(); }
    const double* error_data() const override { return error_.data(); }

protected:
    // For a vector measurement: its D numbers, then the upper triangle of the information matrix
    // row by row, each entry mirrored below the diagonal.
    bool read_vector_measurement_and_information(std::istream& is) {
        for (int i = 0; i < D; ++i) {
            is >> measurement_(i);
        }
        return read_information(is);
    }
    bool read_information(std::istream& is) {
        for (int i = 0; i < D; ++i) {
            for (int j = i; j < D; ++j) {
                is >> information_(i, j);
                if (i != j) {
                    information_(j, i) = information_(i, j);
                }
            }
        }
        return true;
    }
    // The D measurement numbers, each followed by a blank, then the upper triangle of the
    // information matrix row by row, each entry preceded by a blank.
    bool write_vector_measurement_and_information(std::ostream& os) const {
        for (int i = 0; i < D; ++i) {
            os << measurement_(i) << " ";
        }
        return write_information(os);
    }
    bool write_information(std::ostream& os) const {
        for (int i = 0; i < D; ++i) {
            for (int j = i; j < D; ++j) {
                os << " " << information_(i, j);
            }
        }
        return os.good();
    }

    E measurement_;
    information_type information_;
    error_vector error_;

public:
    EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};

namespace internal {

// Step of the central differences of the numerical Jacobians.
constexpr double numeric_step = 1e-6;

// Central differences of an error function of a vertex estimate through the vertex's increment
// rule: column k is (e(x [+] h u_k) - e(x [-] h u_k)) / 2h.
template <typename V, typename F, typename J>
void numeric_jacobian(const V* v, const typename V::estimate_type& x0, F error_of, J& jacobian) {
    for (int k = 0; k < V::dimension_v; ++k) {
        double delta[V::dimension_v] = {};
        delta[k] = numeric_step;
        const auto e_plus = error_of(v->apply_increment(x0, delta));
        delta[k] = -numeric_step;
        const auto e_minus = error_of(v->apply_increment(x0, delta));
        jacobian.col(k) = (e_plus - e_minus) / (2.0 * numeric_step);
    }
}

}  // namespace internal

// An edge over one vertex of type V. `error_at` defines it; `linearize_oplus` defaults to central
// differences through the vertex's increment rule, and edges with an analytic Jacobian override it.
template <int D, typename E, typename V>
class base_unary_edge : public base_fixed_edge<D, E> {
public:
    using typename base_fixed_edge<D, E>::error_vector;
    using vertex_type = V;
    using estimate_type = typename V::estimate_type;
    // Row-major, the layout in which the solvers' products J^T W J unroll best.
    using jacobian_xi_type = Eigen::Matrix<double, D, V::dimension_v, Eigen::RowMajor>;

    base_unary_edge() : base_fixed_edge<D, E>(1) {}

    V* vertex_xi() const { return static_cast<V*>(this->vertex(0)); }

    // The error for the vertex estimate xi.
    virtual error_vector error_at(const estimate_type& xi) const = 0;

    void compute_error() override { this->error_ = error_at(vertex_xi()->estimate()); }
    void linearize_oplus() override {
        const V* vtx = vertex_xi();
        this->error_ = error_at(vtx->estimate());
        if (!vtx->fixed()) {
            internal::numeric_jacobian<V>(
                vtx, vtx->estimate(),
                [this](const estimate_type& moved) { return error_at(moved); }, jacobian_oplus_xi);
        }
    }
    // The one vertex's Jacobian, whatever i.
    const double* jacobian_data(size_t) const override { return jacobian_oplus_xi.data(); }

    // d error / d delta, delta the vertex's increment, after `linearize_oplus`.
    jacobian_xi_type jacobian_oplus_xi = jacobian_xi_type::Zero();

public:
    EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};

// An edge over vertex 0 of type VI and vertex 1 of type VJ. `error_at` defines it;
// `linearize_oplus` defaults to central differences through the vertices' increment rules, and
// edges with analytic Jacobians override it.
template <int D, typename E, typename VI, typename VJ>
class base_binary_edge : public base_fixed_edge<D, E> {
public:
    using typename base_fixed_edge<D, E>::error_vector;
    using estimate_xi_type = typename VI::estimate_type;
    using estimate_xj_type = typename VJ::estimate_type;
    // Row-major, the layout in which the solvers' products J^T W J unroll best.
    using jacobian_xi_type = Eigen::Matrix<double, D, VI::dimension_v, Eigen::RowMajor>;
    using jacobian_xj_type = Eigen::Matrix<double, D, VJ::dimension_v, Eigen::RowMajor>;

    base_binary_edge() : base_fixed_edge<D, E>(2) {}

    VI* vertex_xi() const { return static_cast<VI*>(this->vertex(0)); }
    VJ* vertex_xj() const { return static_cast<VJ*>(this->vertex(1)); }

    virtual error_vector error_at(const estimate_xi_type& xi, const estimate_xj_type& xj) const = 0;

    void compute_error() override {
        this->error_ = error_at(vertex_xi()->estimate(), vertex_xj()->estimate());
    }
    void linearize_oplus() override {
        const VI* vtx_i = vertex_xi();
        const VJ* vtx_j = vertex_xj();
        const estimate_xi_type& xi = vtx_i->estimate();
        const estimate_xj_type& xj = vtx_j->estimate();
        this->error_ = error_at(xi, xj);
        if (!vtx_i->fixed()) {
            internal::numeric_jacobian<VI>(
                vtx_i, xi, [&](const estimate_xi_type& moved) { return error_at(moved, xj); },
                jacobian_oplus_xi);
        }
        if (!vtx_j->fixed()) {
            internal::numeric_jacobian<VJ>(
                vtx_j, xj, [&](const estimate_xj_type& moved) { return error_at(xi, moved); },
                jacobian_oplus_xj);
        }
    }
    // Vertex 0's Jacobian for i = 0, vertex 1's otherwise.
    const double* jacobian_data(const size_t i) const override {
        return i == 0 ? jacobian_oplus_xi.data() : jacobian_oplus_xj.data();
    }

    // d error / d delta_i and d error / d delta_j after `linearize_oplus`.
    jacobian_xi_type jacobian_oplus_xi = jacobian_xi_type::Zero();
    jacobian_xj_type jacobian_oplus_xj = jacobian_xj_type::Zero();

public:
    EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};

}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_CORE_BASE_EDGE_H
