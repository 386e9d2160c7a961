#include "kestrel/match/base.h"

#include <bitset>
#include <cstdint>
#include <cstring>

namespace kestrel {
namespace match {

unsigned int descriptor_distance(const cv::Mat& desc_1, const cv::Mat& desc_2) {
    // Copied word by word: a row of a descriptor matrix need not be 4-byte aligned.
    std::uint32_t words_1[8];
    std::uint32_t words_2[8];
    std::memcpy(words_1, desc_1.data, sizeof(words_1));
    std::memcpy(words_2, desc_2.data, sizeof(words_2));

    unsigned int dist = 0;
    for (unsigned int i = 0; i < 8; ++i) {
        dist += static_cast<unsigned int>(std::bitset<32>(words_1[i] ^ words_2[i]).count());
    }
    return dist;
}

}  // namespace match
}  // namespace kestrel
