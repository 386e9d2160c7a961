/*
 * Holds a 3D point that starts at the origin, moves by plain vector addition, and is read and
 * written as three numbers in the same order.
 */
#include "kestrel/optimize/g2o/landmark_vertex.h"

#include <istream>
#include <ostream>

namespace kestrel {
namespace optimize {
namespace g2o {

landmark_vertex::landmark_vertex() { estimate_ = Eigen::Vector3d::Zero(); }

landmark_vertex::~landmark_vertex() = default;

Eigen::Vector3d landmark_vertex::apply_increment(const Eigen::Vector3d& pos_w,
                                                 const double* delta) const {
    // The map views the three doubles at delta without copying them, and pos_w itself is left
    // unchanged.
    return pos_w + Eigen::Map<const Eigen::Vector3d>(delta);
}

bool landmark_vertex::read(std::istream& is) {
    for (int i = 0; i < 3; ++i) {
        is >> estimate_(i);
    }
    return true;
}

bool landmark_vertex::write(std::ostream& os) const {
    for (int i = 0; i < 3; ++i) {
        os << estimate_(i) << " ";
    }
    return os.good();
}

void landmark_vertex::set_to_origin_impl() { estimate_ = Eigen::Vector3d::Zero(); }

}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
