#ifndef KESTREL_UTIL_SELECTION_H
#define KESTREL_UTIL_SELECTION_H

#include <vector>

namespace kestrel {
namespace util {

// The values whose flag at the same index is true, in their order. Throws std::out_of_range when
// the flags are fewer than the values.
std::vector<unsigned int> keep_flagged(const std::vector<unsigned int>& values,
                                       const std::vector<bool>& flags);

// source[index] for each index, in the order of the indices (repeats allowed). Throws
// std::out_of_range for an index beyond the source.
template <typename T, typename Allocator>
std::vector<T, Allocator> gather_by_indices(const std::vector<T, Allocator>& source,
                                            const std::vector<unsigned int>& indices) {
    std::vector<T, Allocator> gathered;
    gathered.reserve(source.size());
    for (const unsigned int index : indices) {
        gathered.push_back(source.at(index));
    }
    return gathered;
}

}  // namespace util
}  // namespace kestrel

#endif  // KESTREL_UTIL_SELECTION_H
