#include "kestrel/optimize/g2o/core/base_vertex.h"

namespace kestrel {
namespace optimize {
namespace g2o {

base_vertex::base_vertex(const int dimension) : dimension_(dimension) {}

base_vertex::~base_vertex() = default;

}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
