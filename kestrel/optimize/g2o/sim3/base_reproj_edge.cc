#include "kestrel/optimize/g2o/sim3/base_reproj_edge.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace sim3 {

base_reproj_edge::base_reproj_edge() = default;

base_reproj_edge::~base_reproj_edge() = default;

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
