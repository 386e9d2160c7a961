/*
 * Presents one graph edge to Ceres as a whitened residual block. The constructor declares the
 * block sizes and factorises the information matrix once, so the factor is fixed from then on;
 * Evaluate has the edge compute its raw error and Jacobians at the parameters Ceres passes, then
 * multiplies both by that factor. The edge is borrowed and must outlive this object.
 */
#include "kestrel/optimize/g2o/edge_cost_function.h"

#include <cmath>
#include <stdexcept>

#include <Eigen/Cholesky>

namespace kestrel {
namespace optimize {
namespace g2o {

edge_cost_function::edge_cost_function(const base_edge* edge)
    : edge_(edge), dimension_(edge->dimension()) {
    // Evaluate writes into fixed stack arrays, so an edge beyond these limits is refused here,
    // before anything is sized from it.
    if (max_dimension < dimension_ || base_edge::max_vertices < edge->num_vertices()) {
        throw std::invalid_argument("edge too large for the cost function buffers");
    }
    set_num_residuals(dimension_);
    for (size_t i = 0; i < edge->num_vertices(); ++i) {
        mutable_parameter_block_sizes()->push_back(edge->vertex(i)->parameter_size());
    }
    const Eigen::Map<const Eigen::MatrixXd> information(edge->information_data(), dimension_,
                                                        dimension_);
    // matrixU() of the factorisation is L^T; it is copied element by element because Eigen's
    // default storage is column-major and the member is row-major.
    const Eigen::MatrixXd upper = Eigen::LLT<Eigen::MatrixXd>(information).matrixU();
    for (int r = 0; r < dimension_; ++r) {
        for (int c = 0; c < dimension_; ++c) {
            sqrt_information_[r * dimension_ + c] = upper(r, c);
        }
    }
}

edge_cost_function::~edge_cost_function() = default;

bool edge_cost_function::Evaluate(double const* const* parameters, double* residuals,
                                  double** jacobians) const {
    const int dim = dimension_;
    const size_t num_vertices = edge_->num_vertices();
    double error[max_dimension];
    double tangent[base_edge::max_vertices][max_dimension * max_dimension];
    double* tangent_ptrs[base_edge::max_vertices] = {};
    if (jacobians != nullptr) {
        for (size_t i = 0; i < num_vertices; ++i) {
            // Ceres passes a null entry for a block whose Jacobian it does not need, and the null
            // is forwarded to the edge.
            tangent_ptrs[i] = jacobians[i] != nullptr ? tangent[i] : nullptr;
        }
    }
    edge_->evaluate(parameters, error, jacobians != nullptr ? tangent_ptrs : nullptr);

    // r = L^T e (L^T upper triangular)
    for (int r = 0; r < dim; ++r) {
        double sum = 0.0;
        for (int c = r; c < dim; ++c) {
            sum += sqrt_information_[r * dim + c] * error[c];
        }
        // Returning false tells Ceres that the evaluation failed, so NaN or infinity is not taken
        // as a cost.
        if (!std::isfinite(sum)) {
            return false;
        }
        residuals[r] = sum;
    }
    if (jacobians == nullptr) {
        return true;
    }
    for (size_t i = 0; i < num_vertices; ++i) {
        if (jacobians[i] == nullptr) {
            continue;
        }
        const base_vertex* vtx = edge_->vertex(i);
        const int n = vtx->dimension();
        const int p = vtx->parameter_size();
        // [L^T J | 0], row-major dim x p
        for (int r = 0; r < dim; ++r) {
            double* out = jacobians[i] + r * p;
            for (int k = 0; k < n; ++k) {
                double sum = 0.0;
                // Entries left of the diagonal are zero, so the sum starts at r: with dim = 2, row
                // 1 uses only c = 1.
                for (int c = r; c < dim; ++c) {
                    sum += sqrt_information_[r * dim + c] * tangent[i][c * n + k];
                }
                out[k] = sum;
            }
            // With n = 6 and p = 7, columns 0 to 5 hold the derivatives and column 6 is zeroed.
            for (int k = n; k < p; ++k) {
                out[k] = 0.0;
            }
        }
    }
    return true;
}

}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
