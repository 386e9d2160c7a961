#include "tools/render_sequence/ring_track.h"

#include <cmath>
#include <stdexcept>

namespace kestrel {
namespace tools {

ring_track::ring_track(const ring_options& ring, const double distance)
    : lo_(ring.block_min()), hi_(ring.block_max()), distance_(distance) {
    if (!(distance > 0.0) || !(distance < ring.corridor_width)) {
        throw std::invalid_argument("a track round the block must lie inside the corridor");
    }
}

double ring_track::length() const { return 2.0 * ((hi_ - lo_).sum()) + 2.0 * M_PI * distance_; }

ring_track::place ring_track::at(const double s) const {
    const Eigen::Vector2d size = hi_ - lo_;
    const double arc = 0.5 * M_PI * distance_;
    // The block's sides in travel order from the corner where each begins, with the direction
    // along it; the track starts half-way along the first.
    const Eigen::Vector2d corners[4] = {lo_, {hi_.x(), lo_.y()}, hi_, {lo_.x(), hi_.y()}};
    const Eigen::Vector2d directions[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    const double lengths[4] = {size.x(), size.y(), size.x(), size.y()};

    double rest = std::fmod(s + 0.5 * size.x(), length());
    if (rest < 0.0) {
        rest += length();
    }
    for (int k = 0;; k = (k + 1) % 4) {
        const Eigen::Vector2d& ahead = directions[k];
        // Outwards is the direction of travel turned clockwise.
        const Eigen::Vector2d outwards(ahead.y(), -ahead.x());
        if (rest <= lengths[k]) {
            return {corners[k] + rest * ahead + distance_ * outwards, outwards, ahead};
        }
        rest -= lengths[k];
        if (rest <= arc) {
            // Round the corner at the end of this side, turning counter-clockwise.
            const double angle = rest / distance_;
            const Eigen::Vector2d radial = std::cos(angle) * outwards + std::sin(angle) * ahead;
            const Eigen::Vector2d tangent = -std::sin(angle) * outwards + std::cos(angle) * ahead;
            return {corners[(k + 1) % 4] + distance_ * radial, radial, tangent};
        }
        rest -= arc;
    }
}

}  // namespace tools
}  // namespace kestrel
