#include "kestrel/data/landmark.h"

namespace kestrel {
namespace data {

std::atomic<unsigned int> landmark::next_id{0};

}  // namespace data
}  // namespace kestrel
