#include "kestrel/data/frame_statistics.h"

namespace kestrel {
namespace data {}  // namespace data
}  // namespace kestrel
