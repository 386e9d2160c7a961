/*
 * Supplies the derivative of a transformed point by the similarity increment, which both
 * reprojection directions multiply into their Jacobians, and streams the measurement with its
 * information.
 */
#include "kestrel/optimize/g2o/sim3/base_reproj_edge.h"

#include "kestrel/util/se3quat.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace sim3 {

base_reproj_edge::base_reproj_edge() = default;

base_reproj_edge::~base_reproj_edge() = default;

Eigen::Matrix<double, 3, 7> base_reproj_edge::similarity_derivative(
    const Eigen::Vector3d& pos) const {
    Eigen::Matrix<double, 3, 7> d;
    d.block<3, 3>(0, 0) = -util::skew(pos);
    d.block<3, 3>(0, 3).setIdentity();
    if (vertex_xi()->fix_scale) {
        // A zero column keeps the error from pulling on a scale that the vertex will not change.
        d.col(6).setZero();
    } else {
        // A scale increment moves the point along its own ray: for pos = (1, 2, 4) the column is
        // (1, 2, 4).
        d.col(6) = pos;
    }
    return d;
}

bool base_reproj_edge::read(std::istream& is) {
    return read_vector_measurement_and_information(is);
}

bool base_reproj_edge::write(std::ostream& os) const {
    return write_vector_measurement_and_information(os);
}

}  // namespace sim3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
