#ifndef KESTREL_TOOLS_TEXTURE_H
#define KESTREL_TOOLS_TEXTURE_H

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace kestrel {
namespace tools {

// A colour image (8-bit BGR) with its Gaussian pyramid, sampled trilinearly. Texel (i, j) has
// its centre at (s, t) = (i, j); level L holds the image blurred and halved L times, its texel
// i centred on level-0 coordinate 2^L i (cv::pyrDown's sampling), so a position maps to
// level L by s / 2^L without an offset.
class texture {
public:
    explicit texture(const cv::Mat& image);

    int cols() const { return levels_.front().cols; }
    int rows() const { return levels_.front().rows; }
    int num_levels() const { return static_cast<int>(levels_.size()); }
    const cv::Mat& level(int index) const { return levels_.at(index); }

    // Colour at (s, t) for a footprint of 2^lod texels per pixel: bilinear within the two
    // nearest levels, linear between them; positions outside are clamped to the border.
    void sample(float s, float t, float lod, std::uint8_t* bgr) const;

private:
    void sample_level(int index, float s, float t, float* bgr) const;

    std::vector<cv::Mat> levels_;
};

}  // namespace tools
}  // namespace kestrel

#endif  // KESTREL_TOOLS_TEXTURE_H
