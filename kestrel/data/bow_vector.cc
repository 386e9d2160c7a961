/*
 * Accumulates word weights in the map itself, then rescales them in place; weights added after
 * normalize would be on another scale.
 */
#include "kestrel/data/bow_vector.h"

#include <cmath>

namespace kestrel {
namespace data {

// An absent word starts at 0.0, so its first addition stores the weight itself.
void bow_vector::add_weight(const unsigned int word_id, const double weight) {
    (*this)[word_id] += weight;
}

void bow_vector::add_if_not_exist(const unsigned int word_id, const double weight) {
    emplace(word_id, weight);
}

void bow_vector::normalize(const norm_type norm) {
    double sum = 0.0;
    if (norm == norm_type::l1) {
        for (const auto& entry : *this) {
            sum += std::abs(entry.second);
        }
    } else {
        for (const auto& entry : *this) {
            sum += entry.second * entry.second;
        }
        // Weights 3 and 4 give 5 here and end as 0.6 and 0.8.
        sum = std::sqrt(sum);
    }
    if (sum > 0.0) {
        for (auto& entry : *this) {
            entry.second /= sum;
        }
    }
}

}  // namespace data
}  // namespace kestrel
