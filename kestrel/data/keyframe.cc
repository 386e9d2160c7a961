#include "kestrel/data/keyframe.h"

namespace kestrel {
namespace data {

std::atomic<unsigned int> keyframe::next_id{0};

}  // namespace data
}  // namespace kestrel
