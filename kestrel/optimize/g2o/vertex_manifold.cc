/*
 * Forwards Ceres's increment and difference calls to the vertex, and gives both Jacobians as
 * identity blocks padded with zeros that do not depend on the point, so MinusJacobian times
 * PlusJacobian is the identity.
 */
#include "kestrel/optimize/g2o/vertex_manifold.h"

#include <algorithm>

namespace kestrel {
namespace optimize {
namespace g2o {

// The vertex is borrowed, so it must outlive this manifold.
vertex_manifold::vertex_manifold(const base_vertex* vtx) : vtx_(vtx) {}

vertex_manifold::~vertex_manifold() = default;

bool vertex_manifold::Plus(const double* x, const double* delta, double* x_plus_delta) const {
    vtx_->plus(x, delta, x_plus_delta);
    return true;
}

bool vertex_manifold::PlusJacobian(const double*, double* jacobian) const {
    // Row-major parameter_size x dimension: [I; 0].
    const int rows = vtx_->parameter_size();
    const int cols = vtx_->dimension();
    std::fill(jacobian, jacobian + rows * cols, 0.0);
    for (int i = 0; i < cols; ++i) {
        // The row stride is cols: for 7 parameters and 6 dimensions the ones fall at 0, 7, ..., 35
        // and the last row stays zero.
        jacobian[i * cols + i] = 1.0;
    }
    return true;
}

bool vertex_manifold::Minus(const double* y, const double* x, double* y_minus_x) const {
    vtx_->minus(y, x, y_minus_x);
    return true;
}

bool vertex_manifold::MinusJacobian(const double*, double* jacobian) const {
    // Row-major dimension x parameter_size: [I 0], the left inverse of PlusJacobian.
    const int rows = vtx_->dimension();
    const int cols = vtx_->parameter_size();
    std::fill(jacobian, jacobian + rows * cols, 0.0);
    for (int i = 0; i < rows; ++i) {
        jacobian[i * cols + i] = 1.0;
    }
    return true;
}

}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
