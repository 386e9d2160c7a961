/*
 * Draws distinct random integers from an inclusive range, with time and memory that grow with the
 * number drawn rather than with the range. The overload without an engine seeds a fresh one and
 * passes it to the other, which does the sampling. Equal engine states give equal draws within one
 * standard library.
 */
#include "kestrel/util/random_array.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_set>

namespace kestrel {
namespace util {

std::mt19937 make_random_engine() {
    std::random_device device;
    std::array<std::random_device::result_type, 10> seed_values;
    // std::ref is needed because std::generate takes its generator by value and std::random_device
    // cannot be copied.
    std::generate(seed_values.begin(), seed_values.end(), std::ref(device));
    std::seed_seq seed(seed_values.begin(), seed_values.end());
    return std::mt19937(seed);
}

template <typename T>
std::vector<T> draw_distinct_random_ints(std::mt19937& engine, const unsigned int count,
                                         const T min, const T max) {
    // The range size is computed in 64 bits so that [0, UINT_MAX] and negative bounds fit.
    const std::int64_t range_size =
        max < min ? 0 : static_cast<std::int64_t>(max) - static_cast<std::int64_t>(min) + 1;
    // A count of zero passes even for a reversed range, whose size is 0, and yields an empty
    // vector.
    if (static_cast<std::int64_t>(count) > range_size) {
        throw std::invalid_argument("cannot draw " + std::to_string(count) +
                                    " distinct values from [" + std::to_string(min) + ", " +
                                    std::to_string(max) + "]");
    }

    // Floyd's algorithm: for j = n - count .. n - 1, draw t in [0, j]; take t unless already
    // taken, else take j. Every subset of `count` values is equally likely.
    std::vector<T> result;
    result.reserve(count);
    std::unordered_set<std::int64_t> taken;
    taken.reserve(count);
    // With [10, 14] and count 3, n is 5 and j runs over 2, 3, 4. Draws t = 1, 1, 4 choose 1, then
    // 3 because 1 is taken, then 4, giving 11, 13, 14.
    for (std::int64_t j = range_size - count; j < range_size; ++j) {
        std::uniform_int_distribution<std::int64_t> distribution(0, j);
        const std::int64_t t = distribution(engine);
        // The fallback j is sure to be free, since earlier rounds could only choose values below
        // it.
        const std::int64_t chosen = taken.insert(t).second ? t : j;
        if (chosen == j) {
            taken.insert(j);
        }
        result.push_back(static_cast<T>(static_cast<std::int64_t>(min) + chosen));
    }
    // Without the shuffle, position would depend on value: the largest value, for one, could only
    // come last.
    std::shuffle(result.begin(), result.end(), engine);
    return result;
}

template <typename T>
std::vector<T> draw_distinct_random_ints(const unsigned int count, const T min, const T max) {
    std::mt19937 engine = make_random_engine();
    return draw_distinct_random_ints(engine, count, min, max);
}

// The template bodies are visible only here, so another element type needs its own instantiation.
template std::vector<unsigned int> draw_distinct_random_ints(unsigned int, unsigned int,
                                                             unsigned int);
template std::vector<int> draw_distinct_random_ints(unsigned int, int, int);
template std::vector<unsigned int> draw_distinct_random_ints(std::mt19937&, unsigned int,
                                                             unsigned int, unsigned int);
template std::vector<int> draw_distinct_random_ints(std::mt19937&, unsigned int, int, int);

}  // namespace util
}  // namespace kestrel
