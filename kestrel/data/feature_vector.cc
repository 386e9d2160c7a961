/*
 * Appends a keypoint index to its node's list, which operator[] creates if absent.
 */
#include "kestrel/data/feature_vector.h"

namespace kestrel {
namespace data {

void feature_vector::add_feature(const unsigned int node_id, const unsigned int feature_idx) {
    (*this)[node_id].push_back(feature_idx);
}

}  // namespace data
}  // namespace kestrel
