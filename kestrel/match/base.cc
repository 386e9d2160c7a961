/*
 * Adapts the matrix form of the distance to the pointer-based Hamming routine.
 */
#include "kestrel/match/base.h"

namespace kestrel {
namespace match {

unsigned int descriptor_distance(const cv::Mat& desc_1, const cv::Mat& desc_2) {
    return feature::hamming_distance(desc_1.data, desc_2.data);
}

}  // namespace match
}  // namespace kestrel
