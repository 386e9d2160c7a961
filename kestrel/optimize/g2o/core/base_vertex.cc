#include "kestrel/optimize/g2o/core/base_vertex.h"

namespace kestrel {
namespace optimize {
namespace g2o {

base_vertex::base_vertex(const int dimension, const int parameter_size)
    : dimension_(dimension), parameter_size_(parameter_size) {}

base_vertex::~base_vertex() = default;

}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
