#include "kestrel/optimize/g2o/edge_cost_function.h"

#include <Eigen/Cholesky>

namespace kestrel {
namespace optimize {
namespace g2o {

namespace {

// Error and tangent Jacobian sizes the stack buffers hold.
constexpr int max_dimension = 8;
constexpr int max_vertices = 4;

}  // namespace

edge_cost_function::edge_cost_function(const base_edge* edge) : edge_(edge) {
    const int dim = edge->dimension();
    set_num_residuals(dim);
    for (const base_vertex* vtx : edge->vertices()) {
        mutable_parameter_block_sizes()->push_back(vtx->parameter_size());
    }
    const Eigen::Map<const Eigen::MatrixXd> information(edge->information_data(), dim, dim);
    sqrt_information_ = Eigen::LLT<Eigen::MatrixXd>(information).matrixU();
}

edge_cost_function::~edge_cost_function() = default;

bool edge_cost_function::Evaluate(double const* const* parameters, double* residuals,
                                  double** jacobians) const {
    const int dim = edge_->dimension();
    const size_t num_vertices = edge_->num_vertices();
    if (max_dimension < dim || max_vertices < static_cast<int>(num_vertices)) {
        return false;
    }
    double error[max_dimension];
    double tangent[max_vertices][max_dimension * max_dimension];
    double* tangent_ptrs[max_vertices] = {};
    if (jacobians != nullptr) {
        for (size_t i = 0; i < num_vertices; ++i) {
            tangent_ptrs[i] = jacobians[i] != nullptr ? tangent[i] : nullptr;
        }
    }
    edge_->evaluate(parameters, error, jacobians != nullptr ? tangent_ptrs : nullptr);

    const Eigen::Map<const Eigen::VectorXd> e(error, dim);
    Eigen::Map<Eigen::VectorXd> r(residuals, dim);
    r.noalias() = sqrt_information_ * e;
    if (!r.allFinite()) {
        return false;
    }
    if (jacobians == nullptr) {
        return true;
    }
    using row_major = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    for (size_t i = 0; i < num_vertices; ++i) {
        if (jacobians[i] == nullptr) {
            continue;
        }
        const base_vertex* vtx = edge_->vertex(i);
        const int n = vtx->dimension();
        const Eigen::Map<const row_major> j_tangent(tangent[i], dim, n);
        Eigen::Map<row_major> j_ambient(jacobians[i], dim, vtx->parameter_size());
        j_ambient.leftCols(n).noalias() = sqrt_information_ * j_tangent;
        j_ambient.rightCols(vtx->parameter_size() - n).setZero();
    }
    return true;
}

}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
