#include "tools/render_sequence/texture.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

namespace kestrel {
namespace tools {

texture::texture(const cv::Mat& image) {
    if (image.empty()) {
        throw std::invalid_argument("a texture needs a non-empty image");
    }
    cv::Mat bgr;
    if (image.channels() == 1) {
        cv::cvtColor(image, bgr, cv::COLOR_GRAY2BGR);
    } else if (image.channels() == 4) {
        cv::cvtColor(image, bgr, cv::COLOR_BGRA2BGR);
    } else {
        bgr = image;
    }
    if (bgr.depth() != CV_8U) {
        bgr.convertTo(bgr, CV_8U);
    }
    levels_.push_back(bgr.clone());
    while (levels_.back().cols > 4 && levels_.back().rows > 4) {
        cv::Mat smaller;
        cv::pyrDown(levels_.back(), smaller);
        levels_.push_back(smaller);
    }
}

void texture::sample_level(int index, float s, float t, float* bgr) const {
    const cv::Mat& image = levels_[index];
    const float x = std::clamp(s, 0.0f, static_cast<float>(image.cols - 1));
    const float y = std::clamp(t, 0.0f, static_cast<float>(image.rows - 1));
    const int x0 = static_cast<int>(x);
    const int y0 = static_cast<int>(y);
    const int x1 = std::min(x0 + 1, image.cols - 1);
    const int y1 = std::min(y0 + 1, image.rows - 1);
    const float ax = x - static_cast<float>(x0);
    const float ay = y - static_cast<float>(y0);
    const std::uint8_t* row0 = image.ptr<std::uint8_t>(y0);
    const std::uint8_t* row1 = image.ptr<std::uint8_t>(y1);
    for (int c = 0; c < 3; ++c) {
        const float top = row0[3 * x0 + c] + ax * (row0[3 * x1 + c] - row0[3 * x0 + c]);
        const float bottom = row1[3 * x0 + c] + ax * (row1[3 * x1 + c] - row1[3 * x0 + c]);
        bgr[c] = top + ay * (bottom - top);
    }
}

void texture::sample(float s, float t, float lod, std::uint8_t* bgr) const {
    float colour[3];
    const int last = num_levels() - 1;
    if (lod <= 0.0f) {
        sample_level(0, s, t, colour);
    } else if (lod >= static_cast<float>(last)) {
        const float scale = std::ldexp(1.0f, -last);
        sample_level(last, s * scale, t * scale, colour);
    } else {
        const int lower = static_cast<int>(lod);
        const float weight = lod - static_cast<float>(lower);
        const float scale = std::ldexp(1.0f, -lower);
        float finer[3];
        float coarser[3];
        sample_level(lower, s * scale, t * scale, finer);
        sample_level(lower + 1, s * scale * 0.5f, t * scale * 0.5f, coarser);
        for (int c = 0; c < 3; ++c) {
            colour[c] = finer[c] + weight * (coarser[c] - finer[c]);
        }
    }
    for (int c = 0; c < 3; ++c) {
        bgr[c] = static_cast<std::uint8_t>(std::clamp(colour[c] + 0.5f, 0.0f, 255.0f));
    }
}

}  // namespace tools
}  // namespace kestrel
