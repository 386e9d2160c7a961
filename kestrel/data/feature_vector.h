#ifndef KESTREL_DATA_FEATURE_VECTOR_H
#define KESTREL_DATA_FEATURE_VECTOR_H

#include <map>
#include <vector>

namespace kestrel {
namespace data {

// The keypoints of one image grouped by the vocabulary node they pass through at a chosen level
// of the tree ("levels up" above the words): node id -> indices of the keypoints, in the order they
// were added. Ordered by node id, so that two vectors can be walked side by side to find the
// nodes they share (bag-of-words matching).
class feature_vector : public std::map<unsigned int, std::vector<unsigned int>> {
public:
    // Appends keypoint index `feature_idx` to the list of node `node_id`.
    void add_feature(unsigned int node_id, unsigned int feature_idx);
};

}  // namespace data
}  // namespace kestrel

#endif  // KESTREL_DATA_FEATURE_VECTOR_H
