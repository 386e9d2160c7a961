#include "kestrel/optimize/g2o/sim3/transform_vertex.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace sim3 {

transform_vertex::transform_vertex() = default;

transform_vertex::~transform_vertex() = default;

}  // namespace sim3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
