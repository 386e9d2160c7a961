/*
 * Applies a smoothly varying brightness gain and offset to rendered frames, computed from the
 * frame number alone once constructed.
 */
#include "tools/render_sequence/exposure_change.h"

#include <algorithm>

namespace kestrel {
namespace tools {

exposure_change::exposure_change(const double gain_change, const double offset_change,
                                 const double fps, const std::uint32_t seed)
    : gain_change_(gain_change),
      offset_change_(offset_change),
      fps_(fps),
      engine_(seed),
      gain_sway_(engine_, 1.0, false),
      offset_sway_(engine_, 1.0, false) {}

double exposure_change::gain(const unsigned frame) const {
    const double t = frame / fps_;
    // Dividing by the bound keeps the gain within 1 ± gain_change, so 0.2 gives 0.8 to 1.2; the
    // floor prevents division by zero.
    return 1.0 + gain_change_ * gain_sway_(t) / std::max(1e-9, gain_sway_.bound());
}

double exposure_change::offset(const unsigned frame) const {
    const double t = frame / fps_;
    return offset_change_ * offset_sway_(t) / std::max(1e-9, offset_sway_.bound());
}

void exposure_change::apply(const unsigned frame, cv::Mat& image) const {
    if (active()) {
        // Depth -1 keeps the image's type.
        image.convertTo(image, -1, gain(frame), offset(frame));
    }
}

}  // namespace tools
}  // namespace kestrel
