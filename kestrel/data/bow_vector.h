#ifndef KESTREL_DATA_BOW_VECTOR_H
#define KESTREL_DATA_BOW_VECTOR_H

#include <map>

namespace kestrel {
namespace data {

// A bag-of-words vector: word id -> weight, ordered by word id. Only words with a positive weight
// are stored, so its size is the number of distinct words of the image.
class bow_vector : public std::map<unsigned int, double> {
public:
    enum class norm_type { l1, l2 };

    // Adds `weight` to the word's entry, creating it when absent (term-frequency weightings).
    void add_weight(unsigned int word_id, double weight);
    // Creates the word's entry with `weight` unless it already exists (IDF and binary weightings).
    void add_if_not_exist(unsigned int word_id, double weight);
    // Divides every weight by the L1 norm (sum of |w|) or the L2 norm (sqrt of sum of w^2); a
    // vector of norm 0 is left as it is.
    void normalize(norm_type norm);
};

}  // namespace data
}  // namespace kestrel

#endif  // KESTREL_DATA_BOW_VECTOR_H
