#ifndef KESTREL_OPTIMIZE_G2O_VERTEX_MANIFOLD_H
#define KESTREL_OPTIMIZE_G2O_VERTEX_MANIFOLD_H

#include <ceres/manifold.h>

#include "kestrel/optimize/g2o/base_vertex.h"

namespace kestrel {
namespace optimize {
namespace g2o {

// The manifold of a vertex's parameter form for Ceres: Plus is the vertex's own increment rule
// (for poses the left-multiplicative exp(delta) T). The cost functions hand Ceres the Jacobian
// with respect to the increment directly, padded with zero columns to the parameter size, so
// PlusJacobian is [I; 0] and the chain rule gives back exactly that Jacobian.
class vertex_manifold final : public ceres::Manifold {
public:
    explicit vertex_manifold(const base_vertex* vtx);
    ~vertex_manifold() override;

    int AmbientSize() const override { return vtx_->parameter_size(); }
    int TangentSize() const override { return vtx_->dimension(); }
    bool Plus(const double* x, const double* delta, double* x_plus_delta) const override;
    bool PlusJacobian(const double* x, double* jacobian) const override;
    bool Minus(const double* y, const double* x, double* y_minus_x) const override;
    bool MinusJacobian(const double* x, double* jacobian) const override;

private:
    const base_vertex* const vtx_;
};

}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_VERTEX_MANIFOLD_H
