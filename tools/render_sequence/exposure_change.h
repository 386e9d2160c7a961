#ifndef KESTREL_TOOLS_EXPOSURE_CHANGE_H
#define KESTREL_TOOLS_EXPOSURE_CHANGE_H

#include <cstdint>

#include <opencv2/core.hpp>

#include "tools/render_sequence/random_sway.h"

namespace kestrel {
namespace tools {

// Per-frame exposure changes like those of a camera's automatic exposure: frame i at time
// t = i / fps becomes gain(t) * frame + offset(t), saturated to 8 bits, where
// gain = 1 + gain_change * g(t) and offset = offset_change * o(t) with g and o smooth random
// signals (random_sway) normalised to [-1, 1]. No change when both amounts are zero.
class exposure_change {
public:
    exposure_change(double gain_change, double offset_change, double fps, std::uint32_t seed);

    bool active() const { return gain_change_ != 0.0 || offset_change_ != 0.0; }
    double gain(unsigned frame) const;
    double offset(unsigned frame) const;  // grey levels
    void apply(unsigned frame, cv::Mat& image) const;

private:
    double gain_change_;
    double offset_change_;
    double fps_;
    std::mt19937 engine_;
    random_sway gain_sway_;
    random_sway offset_sway_;
};

}  // namespace tools
}  // namespace kestrel

#endif  // KESTREL_TOOLS_EXPOSURE_CHANGE_H
