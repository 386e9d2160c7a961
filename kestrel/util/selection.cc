/*
 * Filters a list by a parallel list of flags; surplus flags are ignored.
 */
#include "kestrel/util/selection.h"

namespace kestrel {
namespace util {

std::vector<unsigned int> keep_flagged(const std::vector<unsigned int>& values,
                                       const std::vector<bool>& flags) {
    std::vector<unsigned int> kept;
    kept.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // at() checks bounds, so too few flags throw instead of reading past the end.
        if (flags.at(i)) {
            kept.push_back(values[i]);
        }
    }
    return kept;
}

}  // namespace util
}  // namespace kestrel
