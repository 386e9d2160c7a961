#ifndef KESTREL_TESTS_SUPPORT_NATURAL_IMAGE_H
#define KESTREL_TESTS_SUPPORT_NATURAL_IMAGE_H

#include <cstdint>

#include <opencv2/core.hpp>

namespace kestrel {
namespace testing {

// A deterministic 8-bit grayscale image with the statistics of a natural scene: value noise summed
// over octaves (larger structures stronger), overlapping filled shapes of random grey levels with
// soft and hard edges, a few lines and a little pixel noise. The same seed gives the same image.
cv::Mat render_natural_image(int cols, int rows, std::uint64_t seed);

}  // namespace testing
}  // namespace kestrel

#endif  // KESTREL_TESTS_SUPPORT_NATURAL_IMAGE_H
