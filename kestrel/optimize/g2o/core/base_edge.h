#ifndef KESTREL_OPTIMIZE_G2O_CORE_BASE_EDGE_H
#define KESTREL_OPTIMIZE_G2O_CORE_BASE_EDGE_H

#include <array>
#include <istream>
#include <memory>
#include <ostream>
#include <vector>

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
    std::vector<base_vertex*> vertices() const {
        return {vertices_.begin(), vertices_.begin() + num_vertices_};
    }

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
    // The Jacobians at the vertices' current estimates, stored in the edge.
    virtual void linearize_oplus() = 0;

    // The error at the vertices' current estimates, stored in the edge, and for every non-null
    // jacobians[i] the Jacobian with respect to vertex i's increment (row-major, dimension x the
    // vertex's dimension).
    virtual void linearize(double* const* jacobians) = 0;
    // The stored error, `dimension` numbers.
    virtual const double* error_data() const = 0;

    // The error at the given vertex parameters, and for every non-null jacobians[i] the Jacobian
    // with respect to vertex i's increment (row-major, dimension x the vertex's dimension).
    virtual void evaluate(const double* const* parameters, double* error,
                          double* const* jacobians) const = 0;

    // The information matrix, column-major dimension x dimension.
    virtual const double* information_data() const = 0;

    // For an edge over one vertex of dimension n: computes its error and Jacobian J at the
    // current estimate, adds J^T W J to the n x n column-major hessian and J^T W e to the
    // gradient, W = rho'(chi2) Omega, and returns rho(chi2) (chi2 without a kernel). Edges over
    // several vertices raise std::logic_error.
    virtual double add_to_normal_equations(double* hessian, double* gradient);

    // The kernel's cost of the stored error: rho(chi2), or chi2 without a kernel.
    double robust_chi2() const;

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

// Copies a Jacobian into a row-major buffer.
template <typename Matrix>
void store_row_major(const Matrix& m, double* out) {
    for (int r = 0; r < m.rows(); ++r) {
        for (int c = 0; c < m.cols(); ++c) {
            out[r * m.cols() + c] = m(r, c);
        }
    }
}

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

// An edge over one vertex of type V. `error_at` defines it; `jacobian_at` defaults to central
// differences through the vertex's increment rule.
template <int D, typename E, typename V>
class base_unary_edge : public base_fixed_edge<D, E> {
public:
    using typename base_fixed_edge<D, E>::error_vector;
    using vertex_type = V;
    using estimate_type = typename V::estimate_type;
    using jacobian_xi_type = Eigen::Matrix<double, D, V::dimension_v>;

    base_unary_edge() : base_fixed_edge<D, E>(1) {}

    V* vertex_xi() const { return static_cast<V*>(this->vertex(0)); }

    // The error for the vertex estimate xi.
    virtual error_vector error_at(const estimate_type& xi) const = 0;

    // d error / d delta at xi, delta the vertex's increment.
    virtual jacobian_xi_type jacobian_at(const estimate_type& xi) const {
        jacobian_xi_type jacobian;
        internal::numeric_jacobian<V>(
            vertex_xi(), xi, [this](const estimate_type& moved) { return error_at(moved); },
            jacobian);
        return jacobian;
    }

    // Error and Jacobian at xi together; edges override it to share the work of the two.
    virtual void linearize_at(const estimate_type& xi, error_vector& error,
                              jacobian_xi_type& jacobian) const {
        error = error_at(xi);
        jacobian = jacobian_at(xi);
    }

    void compute_error() override { this->error_ = error_at(vertex_xi()->estimate()); }
    void linearize_oplus() override { jacobian_oplus_xi = jacobian_at(vertex_xi()->estimate()); }

    void linearize(double* const* jacobians) override {
        jacobian_xi_type j;
        linearize_at(vertex_xi()->estimate(), this->error_, j);
        if (jacobians[0] != nullptr) {
            internal::store_row_major(j, jacobians[0]);
        }
    }

    void evaluate(const double* const* parameters, double* error,
                  double* const* jacobians) const override {
        const estimate_type xi = V::decode(parameters[0]);
        if (jacobians != nullptr && jacobians[0] != nullptr) {
            error_vector e;
            jacobian_xi_type j;
            linearize_at(xi, e, j);
            Eigen::Map<error_vector>{error} = e;
            internal::store_row_major(j, jacobians[0]);
        } else {
            Eigen::Map<error_vector>{error} = error_at(xi);
        }
    }

    double add_to_normal_equations(double* hessian, double* gradient) override {
        constexpr int N = V::dimension_v;
        jacobian_xi_type j;
        linearize_at(vertex_xi()->estimate(), this->error_, j);
        const double chi2 = this->chi2();
        double weight = 1.0;
        double cost = chi2;
        if (const huber_kernel* kernel = this->robust_kernel()) {
            kernel->robustify(chi2, cost, weight);
        }
        Eigen::Map<Eigen::Matrix<double, N, N>> h(hessian);
        Eigen::Map<Eigen::Matrix<double, N, 1>> g(gradient);
        const Eigen::Matrix<double, D, N> w_j = weight * this->information_ * j;
        h.noalias() += w_j.transpose().lazyProduct(j);
        g.noalias() += w_j.transpose() * this->error_;
        return cost;
    }

    jacobian_xi_type jacobian_oplus_xi = jacobian_xi_type::Zero();

public:
    EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};

// An edge over vertex 0 of type VI and vertex 1 of type VJ. `error_at` defines it;
// `jacobians_at` defaults to central differences through the vertices' increment rules.
template <int D, typename E, typename VI, typename VJ>
class base_binary_edge : public base_fixed_edge<D, E> {
public:
    using typename base_fixed_edge<D, E>::error_vector;
    using estimate_xi_type = typename VI::estimate_type;
    using estimate_xj_type = typename VJ::estimate_type;
    using jacobian_xi_type = Eigen::Matrix<double, D, VI::dimension_v>;
    using jacobian_xj_type = Eigen::Matrix<double, D, VJ::dimension_v>;

    base_binary_edge() : base_fixed_edge<D, E>(2) {}

    VI* vertex_xi() const { return static_cast<VI*>(this->vertex(0)); }
    VJ* vertex_xj() const { return static_cast<VJ*>(this->vertex(1)); }

    virtual error_vector error_at(const estimate_xi_type& xi, const estimate_xj_type& xj) const = 0;

    // d error / d delta_i and d error / d delta_j at (xi, xj).
    virtual void jacobians_at(const estimate_xi_type& xi, const estimate_xj_type& xj,
                              jacobian_xi_type& j_xi, jacobian_xj_type& j_xj) const {
        internal::numeric_jacobian<VI>(
            vertex_xi(), xi, [&](const estimate_xi_type& moved) { return error_at(moved, xj); },
            j_xi);
        internal::numeric_jacobian<VJ>(
            vertex_xj(), xj, [&](const estimate_xj_type& moved) { return error_at(xi, moved); },
            j_xj);
    }

    // Error and Jacobians at (xi, xj) together; edges override it to share the work.
    virtual void linearize_at(const estimate_xi_type& xi, const estimate_xj_type& xj,
                              error_vector& error, jacobian_xi_type& j_xi,
                              jacobian_xj_type& j_xj) const {
        error = error_at(xi, xj);
        jacobians_at(xi, xj, j_xi, j_xj);
    }

    void compute_error() override {
        this->error_ = error_at(vertex_xi()->estimate(), vertex_xj()->estimate());
    }
    void linearize_oplus() override {
        jacobians_at(vertex_xi()->estimate(), vertex_xj()->estimate(), jacobian_oplus_xi,
                     jacobian_oplus_xj);
    }

    void linearize(double* const* jacobians) override {
        jacobian_xi_type j_xi;
        jacobian_xj_type j_xj;
        linearize_at(vertex_xi()->estimate(), vertex_xj()->estimate(), this->error_, j_xi, j_xj);
        if (jacobians[0] != nullptr) {
            internal::store_row_major(j_xi, jacobians[0]);
        }
        if (jacobians[1] != nullptr) {
            internal::store_row_major(j_xj, jacobians[1]);
        }
    }

    void evaluate(const double* const* parameters, double* error,
                  double* const* jacobians) const override {
        const estimate_xi_type xi = VI::decode(parameters[0]);
        const estimate_xj_type xj = VJ::decode(parameters[1]);
        if (jacobians == nullptr || (jacobians[0] == nullptr && jacobians[1] == nullptr)) {
            Eigen::Map<error_vector>{error} = error_at(xi, xj);
        } else {
            error_vector e;
            jacobian_xi_type j_xi;
            jacobian_xj_type j_xj;
            linearize_at(xi, xj, e, j_xi, j_xj);
            Eigen::Map<error_vector>{error} = e;
            if (jacobians[0] != nullptr) {
                internal::store_row_major(j_xi, jacobians[0]);
            }
            if (jacobians[1] != nullptr) {
                internal::store_row_major(j_xj, jacobians[1]);
            }
        }
    }

    jacobian_xi_type jacobian_oplus_xi = jacobian_xi_type::Zero();
    jacobian_xj_type jacobian_oplus_xj = jacobian_xj_type::Zero();

public:
    EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};

}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_CORE_BASE_EDGE_H
