#ifndef KESTREL_UTIL_RANDOM_ARRAY_H
#define KESTREL_UTIL_RANDOM_ARRAY_H

#include <random>
#include <vector>

namespace kestrel {
namespace util {

// A fresh Mersenne Twister, seeded nondeterministically from ten values of std::random_device.
std::mt19937 make_random_engine();

// `count` distinct integers drawn uniformly from [min, max] (both inclusive), in random order:
// every subset of that size is equally likely (Floyd's sampling), then the order is shuffled.
// Throws std::invalid_argument when the range holds fewer than `count` values.
template <typename T>
std::vector<T> draw_distinct_random_ints(unsigned int count, T min, T max);

// The same with a caller-supplied engine, so that tests can seed it.
template <typename T>
std::vector<T> draw_distinct_random_ints(std::mt19937& engine, unsigned int count, T min, T max);

extern template std::vector<unsigned int> draw_distinct_random_ints(unsigned int, unsigned int,
                                                                    unsigned int);
extern template std::vector<int> draw_distinct_random_ints(unsigned int, int, int);
extern template std::vector<unsigned int> draw_distinct_random_ints(std::mt19937&, unsigned int,
                                                                    unsigned int, unsigned int);
extern template std::vector<int> draw_distinct_random_ints(std::mt19937&, unsigned int, int, int);

}  // namespace util
}  // namespace kestrel

#endif  // KESTREL_UTIL_RANDOM_ARRAY_H
