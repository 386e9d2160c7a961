#ifndef KESTREL_TOOLS_TEXTURE_H
#define KESTREL_TOOLS_TEXTURE_H

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace kestrel {
namespace tools {

// A colour image with its Gaussian pyramid, sampled trilinearly. Texel (i, j) has its centre at
// (s, t) = (i, j); level L holds the image blurred and halved L times, its texel i centred on
// level-0 coordinate 2^L i (cv::pyrDown's sampling), so a position maps to level L by s / 2^L
// without an offset. Texels are stored as packed BGRx words and interpolated in 8-bit fixed
// point, two channels per integer operation (1/256 texel resolution).
class texture {
public:
    // From an 8-bit grey, BGR or BGRA image.
    explicit texture(const cv::Mat& image);

    int cols() const { return levels_.front().cols; }
    int rows() const { return levels_.front().rows; }
    int num_levels() const { return static_cast<int>(levels_.size()); }
    // Level `index` as CV_8UC4 (B, G, R, 0).
    const cv::Mat& level(int index) const { return levels_.at(index); }

    // Colour at (s, t) for a footprint of 2^lod texels per pixel: bilinear within the two
    // nearest levels, linear between them; positions outside are clamped to the border.
    void sample(float s, float t, float lod, std::uint8_t* bgr) const;

private:
    std::uint32_t sample_level(int index, float s, float t) const;

    std::vector<cv::Mat> levels_;
    std::vector<float> scales_;  // 2^-L
};

}  // namespace tools
}  // namespace kestrel

#endif  // KESTREL_TOOLS_TEXTURE_H
