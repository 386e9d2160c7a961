#include "kestrel/data/frame.h"

namespace kestrel {
namespace data {

std::atomic<unsigned int> frame::next_id{0};

}  // namespace data
}  // namespace kestrel
