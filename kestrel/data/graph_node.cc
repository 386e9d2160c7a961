#include "kestrel/data/graph_node.h"

namespace kestrel {
namespace data {}  // namespace data
}  // namespace kestrel
