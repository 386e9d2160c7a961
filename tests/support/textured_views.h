#ifndef KESTREL_TESTS_SUPPORT_TEXTURED_VIEWS_H
#define KESTREL_TESTS_SUPPORT_TEXTURED_VIEWS_H

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace kestrel {
namespace testing {

// Frames of a textured scene seen from several views: each view is a window into a natural-looking
// image of its own, and its frames are that window shifted by a few pixels, with fresh sensor
// noise, as a camera that barely moves would see it. Returned view by view:
// frame f of view v is element v * frames_per_view + f. Deterministic in the seed.
std::vector<cv::Mat> render_textured_views(unsigned int num_views, unsigned int frames_per_view,
                                           std::uint64_t seed, int cols = 640, int rows = 480);

}  // namespace testing
}  // namespace kestrel

#endif  // KESTREL_TESTS_SUPPORT_TEXTURED_VIEWS_H
