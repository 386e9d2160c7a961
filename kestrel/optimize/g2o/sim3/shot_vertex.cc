#include "kestrel/optimize/g2o/sim3/shot_vertex.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace sim3 {

shot_vertex::shot_vertex() = default;

shot_vertex::~shot_vertex() = default;

}  // namespace sim3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
