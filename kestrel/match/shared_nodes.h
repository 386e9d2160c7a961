#ifndef KESTREL_MATCH_SHARED_NODES_H
#define KESTREL_MATCH_SHARED_NODES_H

#include "kestrel/data/feature_vector.h"

namespace kestrel {
namespace match {

// Walks two feature vectors side by side in increasing node id and calls
// `process(indices_1, indices_2)` for every node both hold. The iterator behind jumps to the
// first node of its vector not below the other's id (a lower bound), so long runs of unshared
// nodes cost a logarithmic search each.
template <typename Process>
void for_each_shared_node(const data::feature_vector& feat_vec_1,
                          const data::feature_vector& feat_vec_2, Process process) {
    auto itr_1 = feat_vec_1.begin();
    auto itr_2 = feat_vec_2.begin();
    const auto end_1 = feat_vec_1.end();
    const auto end_2 = feat_vec_2.end();
    while (itr_1 != end_1 && itr_2 != end_2) {
        if (itr_1->first == itr_2->first) {
            process(itr_1->second, itr_2->second);
            ++itr_1;
            ++itr_2;
        } else if (itr_1->first < itr_2->first) {
            itr_1 = feat_vec_1.lower_bound(itr_2->first);
        } else {
            itr_2 = feat_vec_2.lower_bound(itr_1->first);
        }
    }
}

}  // namespace match
}  // namespace kestrel

#endif  // KESTREL_MATCH_SHARED_NODES_H
