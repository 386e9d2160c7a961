/*
 * Implements a pose vertex that holds world to camera in memory but is serialised as the inverse,
 * so read and write each invert once and must stay in step.
 */
#include "kestrel/optimize/g2o/se3/shot_vertex.h"

#include <istream>
#include <ostream>

namespace kestrel {
namespace optimize {
namespace g2o {
namespace se3 {

shot_vertex::shot_vertex() = default;

shot_vertex::~shot_vertex() = default;

util::se3quat shot_vertex::apply_increment(const util::se3quat& pose, const double* delta) const {
    // delta must point to six doubles, rotation first. The increment multiplies from the left
    // because the edges' pose Jacobians are derived for that side; swapping the factors would make
    // them disagree with the update.
    return util::se3quat::exp(Eigen::Map<const util::se3quat::vector6>(delta)) * pose;
}

bool shot_vertex::read(std::istream& is) {
    util::se3quat::vector7 v;
    for (int i = 0; i < 7; ++i) {
        is >> v(i);
    }
    estimate_ = util::se3quat::from_vector(v).inverse();
    return true;
}

bool shot_vertex::write(std::ostream& os) const {
    const util::se3quat::vector7 v = estimate_.inverse().to_vector();
    for (int i = 0; i < 7; ++i) {
        os << v(i) << " ";
    }
    return os.good();
}

void shot_vertex::set_to_origin_impl() { estimate_ = util::se3quat(); }

}  // namespace se3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
