#ifndef KESTREL_FEATURE_HAMMING_DISTANCE_H
#define KESTREL_FEATURE_HAMMING_DISTANCE_H

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kestrel {
namespace feature {

// An ORB descriptor is 256 bits, 32 bytes.
constexpr std::size_t descriptor_bytes = 32;
constexpr unsigned int descriptor_bits = 256;

// Hamming distance of two ORB descriptors (0 ... 256): the population count of a XOR b, taken
// over four 64-bit words. The words are copied out, so neither pointer needs any alignment;
// built with -mpopcnt each count is one instruction. The matchers, the landmark's
// representative descriptor and the vocabulary all measure with this one kernel.
inline unsigned int hamming_distance(const unsigned char* desc_1, const unsigned char* desc_2) {
    unsigned int dist = 0;
    for (std::size_t offset = 0; offset < descriptor_bytes; offset += sizeof(std::uint64_t)) {
        std::uint64_t word_1;
        std::uint64_t word_2;
        std::memcpy(&word_1, desc_1 + offset, sizeof(word_1));
        std::memcpy(&word_2, desc_2 + offset, sizeof(word_2));
        dist += static_cast<unsigned int>(std::bitset<64>(word_1 ^ word_2).count());
    }
    return dist;
}

}  // namespace feature
}  // namespace kestrel

#endif  // KESTREL_FEATURE_HAMMING_DISTANCE_H
