/*
 * Holds the parts of an edge that do not depend on its error type: the bounds of its vertex slots
 * and the kernel applied to the stored error.
 */
#include "kestrel/optimize/g2o/core/base_edge.h"

#include <stdexcept>

namespace kestrel {
namespace optimize {
namespace g2o {

base_edge::base_edge(const int dimension, const size_t num_vertices)
    : dimension_(dimension), num_vertices_(num_vertices) {
    if (max_vertices < num_vertices) {
        throw std::invalid_argument("too many vertices for an edge");
    }
}

// The slot array has room for max_vertices, so its own at() would accept index 1 on a unary edge;
// this check uses the edge's real count.
size_t base_edge::check_index(const size_t i) const {
    if (num_vertices_ <= i) {
        throw std::out_of_range("edge vertex index out of range");
    }
    return i;
}

base_edge::~base_edge() = default;

double base_edge::robust_chi2() const {
    const double chi2 = this->chi2();
    return has_kernel_ ? kernel_.rho(chi2) : chi2;
}

double base_edge::evaluate_robust() {
    compute_error();
    return robust_chi2();
}

double base_edge::linearize_robust(double& weight) {
    linearize_oplus();
    const double chi2 = this->chi2();
    weight = 1.0;
    double rho = chi2;
    if (has_kernel_) {
        kernel_.robustify(chi2, rho, weight);
    }
    return rho;
}

}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
