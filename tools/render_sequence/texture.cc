/*
 * Builds an image pyramid once and then reads blended colours from it. The constructor converts
 * the input to four bytes per pixel, so that sample_level can read a pixel as one 32-bit word;
 * sample picks the pyramid levels and mixes their results with the same packed interpolation.
 */
#include "tools/render_sequence/texture.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

namespace kestrel {
namespace tools {

namespace {

// a + (b - a) w / 256 for each byte of two packed BGRx words, w in [0, 256]: the blue and red
// bytes and the green and x bytes are each interpolated in 16-bit lanes of one 32-bit product.
std::uint32_t lerp_packed(std::uint32_t a, std::uint32_t b, std::uint32_t w) {
    const std::uint32_t v = 256u - w;
    // The weights add up to 256, so a lane reaches at most 255 * 256 = 65280 and cannot spill into
    // its neighbour. Bytes 100 and 200 with w = 64 give (19200 + 12800) / 256 = 125.
    const std::uint32_t even = (((a & 0x00FF00FFu) * v + (b & 0x00FF00FFu) * w) >> 8) & 0x00FF00FFu;
    // Shifted down before the product, these bytes end up in the upper half of their lanes,
    // already in place.
    const std::uint32_t odd =
        (((a >> 8) & 0x00FF00FFu) * v + ((b >> 8) & 0x00FF00FFu) * w) & 0xFF00FF00u;
    return even | odd;
}

std::uint32_t fixed_weight(float fraction) {
    // Rounds to the nearest 1/256 and expects a fraction from 0 to 1, where 1 gives 256 and
    // selects the second value fully.
    return static_cast<std::uint32_t>(fraction * 256.0f + 0.5f);
}

}  // namespace

texture::texture(const cv::Mat& image) {
    if (image.empty() || image.depth() != CV_8U) {
        throw std::invalid_argument("a texture needs a non-empty 8-bit image");
    }
    cv::Mat bgrx;
    if (image.channels() == 1) {
        cv::cvtColor(image, bgrx, cv::COLOR_GRAY2BGRA);
    } else if (image.channels() == 3) {
        cv::cvtColor(image, bgrx, cv::COLOR_BGR2BGRA);
    } else if (image.channels() == 4) {
        // Cloned so that later changes to the caller's image do not reach the texture.
        bgrx = image.clone();
    } else {
        throw std::invalid_argument("a texture needs a grey, BGR or BGRA image");
    }
    levels_.push_back(bgrx);
    // Halving stops once either side is 4 or less: 120 x 160 ends at 4 x 5, six levels in all.
    while (levels_.back().cols > 4 && levels_.back().rows > 4) {
        cv::Mat smaller;
        cv::pyrDown(levels_.back(), smaller);
        levels_.push_back(smaller);
    }
    for (std::size_t k = 0; k < levels_.size(); ++k) {
        scales_.push_back(std::ldexp(1.0f, -static_cast<int>(k)));
    }
}

std::uint32_t texture::sample_level(int index, float s, float t) const {
    const cv::Mat& image = levels_[index];
    const float x = std::clamp(s, 0.0f, static_cast<float>(image.cols - 1));
    const float y = std::clamp(t, 0.0f, static_cast<float>(image.rows - 1));
    // Truncation equals floor here because the clamp has removed negative values.
    const int x0 = static_cast<int>(x);
    const int y0 = static_cast<int>(y);
    const int x1 = std::min(x0 + 1, image.cols - 1);
    const int y1 = std::min(y0 + 1, image.rows - 1);
    const auto* row0 = image.ptr<std::uint32_t>(y0);
    const auto* row1 = image.ptr<std::uint32_t>(y1);
    const std::uint32_t wx = fixed_weight(x - static_cast<float>(x0));
    const std::uint32_t wy = fixed_weight(y - static_cast<float>(y0));
    return lerp_packed(lerp_packed(row0[x0], row0[x1], wx), lerp_packed(row1[x0], row1[x1], wx),
                       wy);
}

void texture::sample(float s, float t, float lod, std::uint8_t* bgr) const {
    const int last = num_levels() - 1;
    const int lower = lod <= 0.0f ? 0 : std::min(static_cast<int>(lod), last);
    const float scale = scales_[lower];
    // For s = 10 and lod = 1.25, level 1 is read at 5 and level 2 at 2.5, with w = 64.
    std::uint32_t colour = sample_level(lower, s * scale, t * scale);
    if (lower < last) {
        const std::uint32_t w = fixed_weight(std::min(lod - static_cast<float>(lower), 1.0f));
        // The coarser level only where it weighs in the 8-bit result.
        if (w > 0) {
            colour =
                lerp_packed(colour, sample_level(lower + 1, s * scale * 0.5f, t * scale * 0.5f), w);
        }
    }
    bgr[0] = static_cast<std::uint8_t>(colour);
    bgr[1] = static_cast<std::uint8_t>(colour >> 8);
    bgr[2] = static_cast<std::uint8_t>(colour >> 16);
}

}  // namespace tools
}  // namespace kestrel
