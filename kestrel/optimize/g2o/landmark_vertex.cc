#include "kestrel/optimize/g2o/landmark_vertex.h"

#include <istream>
#include <ostream>

namespace kestrel {
namespace optimize {
namespace g2o {

landmark_vertex::landmark_vertex() { estimate_ = Eigen::Vector3d::Zero(); }

landmark_vertex::~landmark_vertex() = default;

void landmark_vertex::encode(const Eigen::Vector3d& pos_w, double* x) {
    Eigen::Map<Eigen::Vector3d>{x} = pos_w;
}

Eigen::Vector3d landmark_vertex::decode(const double* x) {
    return Eigen::Vector3d(x[0], x[1], x[2]);
}

Eigen::Vector3d landmark_vertex::apply_increment(const Eigen::Vector3d& pos_w,
                                                 const double* delta) const {
    return pos_w + Eigen::Map<const Eigen::Vector3d>(delta);
}

void landmark_vertex::minus(const double* y, const double* x, double* delta) const {
    Eigen::Map<Eigen::Vector3d>{delta} = decode(y) - decode(x);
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
