#ifndef KESTREL_MATCH_BASE_H
#define KESTREL_MATCH_BASE_H

#include <opencv2/core/mat.hpp>

#include "kestrel/feature/hamming_distance.h"

namespace kestrel {
namespace match {

// A match needs a Hamming distance <= hamming_thr_low (strict) or <= hamming_thr_high (loose);
// best and second-best distances start at hamming_max_dist.
constexpr unsigned int hamming_thr_low = 50;
constexpr unsigned int hamming_thr_high = 100;
constexpr unsigned int hamming_max_dist = feature::descriptor_bits;

// Hamming distance of two 256-bit ORB descriptors: the population count of a XOR b over the
// 32 bytes at the start of each matrix's data (0 ... 256).
unsigned int descriptor_distance(const cv::Mat& desc_1, const cv::Mat& desc_2);

// The same on the descriptors' first bytes; neither pointer needs any alignment.
inline unsigned int descriptor_distance(const unsigned char* desc_1, const unsigned char* desc_2) {
    return feature::hamming_distance(desc_1, desc_2);
}

// Common base of the descriptor matchers: the Lowe ratio of the best to the second-best distance
// (a match passes when best <= ratio x second) and whether matches whose keypoint rotation
// disagrees with the dominant rotations are removed.
class base {
public:
    base(const float lowe_ratio, const bool check_orientation)
        : lowe_ratio(lowe_ratio), check_orientation(check_orientation) {}

    virtual ~base() = default;

protected:
    const float lowe_ratio;
    const bool check_orientation;
};

}  // namespace match
}  // namespace kestrel

#endif  // KESTREL_MATCH_BASE_H
