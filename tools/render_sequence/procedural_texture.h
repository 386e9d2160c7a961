#ifndef KESTREL_TOOLS_PROCEDURAL_TEXTURE_H
#define KESTREL_TOOLS_PROCEDURAL_TEXTURE_H

#include <cstdint>

#include <opencv2/core.hpp>

namespace kestrel {
namespace tools {

// A procedural colour texture (8-bit BGR), the same for the same seed: multi-scale value noise
// (octaves of cubically upsampled random grids, cells from 4 to 256 texels) under panels of
// their own colour, gradient and shape vocabulary (discs, rectangles, triangles, stripes,
// letters) with sizes spread over two decades, so that ORB finds corners at every pyramid level
// and distant panels look different to a bag of words.
cv::Mat make_procedural_texture(int cols, int rows, std::uint32_t seed);

}  // namespace tools
}  // namespace kestrel

#endif  // KESTREL_TOOLS_PROCEDURAL_TEXTURE_H
