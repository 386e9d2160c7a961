/*
 * Produces groups of nearly identical noisy frames by cutting randomly shifted windows out of one
 * larger generated image per view. A single random generator supplies the shifts and the noise in
 * sequence, so changing the number of frames per view also changes the frames of later views.
 */
#include "tests/support/textured_views.h"

#include "tests/support/natural_image.h"

namespace kestrel {
namespace testing {

std::vector<cv::Mat> render_textured_views(const unsigned int num_views,
                                           const unsigned int frames_per_view,
                                           const std::uint64_t seed, const int cols,
                                           const int rows) {
    // Frames wander inside a margin of this many pixels around the view's window.
    constexpr int margin = 16;
    std::vector<cv::Mat> frames;
    frames.reserve(static_cast<std::size_t>(num_views) * frames_per_view);
    cv::RNG rng(seed ^ 0x5eedULL);
    for (unsigned int view = 0; view < num_views; ++view) {
        const cv::Mat scene = testing::render_natural_image(cols + 2 * margin, rows + 2 * margin,
                                                            seed * 1000003ULL + view);
        for (unsigned int f = 0; f < frames_per_view; ++f) {
            // The upper bound of uniform is exclusive, so shifts run from 0 to 32 and the window
            // still fits the image, which is 32 pixels larger each way.
            const cv::Rect window(rng.uniform(0, 2 * margin + 1), rng.uniform(0, 2 * margin + 1),
                                  cols, rows);
            // Signed, so that noise can darken as well as brighten; the sum is saturated to 0 to
            // 255 when it is stored as 8 bits.
            cv::Mat noise(rows, cols, CV_16S);
            rng.fill(noise, cv::RNG::NORMAL, 0.0, 2.0);
            cv::Mat frame;
            cv::add(scene(window), noise, frame, cv::noArray(), CV_8U);
            frames.push_back(frame);
        }
    }
    return frames;
}

}  // namespace testing
}  // namespace kestrel
