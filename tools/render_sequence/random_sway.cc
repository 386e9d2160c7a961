/*
 * Draws four random sinusoids once, at construction, then evaluates their sum, its closed-form
 * integral and its bound from those same stored components.
 */
#include "tools/render_sequence/random_sway.h"

#include <algorithm>
#include <cmath>

namespace kestrel {
namespace tools {

random_sway::random_sway(std::mt19937& engine, const double duration, const bool periodic) {
    constexpr int kComponents = 4;
    std::normal_distribution<double> amplitude(0.0, 1.0);
    std::uniform_real_distribution<double> phase(0.0, 2.0 * M_PI);
    std::uniform_real_distribution<double> frequency(0.1, 1.2);
    for (int k = 1; k <= kComponents; ++k) {
        double f = frequency(engine);
        if (periodic) {
            // At least one whole cycle is kept: with a duration of 2 s, f = 0.2 gives round(0.4) =
            // 0, raised to 1, so f becomes 0.5 Hz.
            f = std::max(1.0, std::round(f * duration)) / duration;
        }
        // Braces evaluate left to right, so amplitude is drawn before phase; reordering the draws
        // changes the signal of a seed.
        components_.push_back({amplitude(engine) / k, 2.0 * M_PI * f, phase(engine)});
    }
}

double random_sway::operator()(const double t) const {
    double value = 0.0;
    for (const auto& c : components_) {
        value += c.amplitude * std::sin(c.omega * t + c.phase);
    }
    return value;
}

double random_sway::integral(const double t) const {
    double value = 0.0;
    for (const auto& c : components_) {
        value += c.amplitude * (std::cos(c.phase) - std::cos(c.omega * t + c.phase)) / c.omega;
    }
    return value;
}

double random_sway::bound() const {
    double sum = 0.0;
    for (const auto& c : components_) {
        sum += std::abs(c.amplitude);
    }
    return sum;
}

}  // namespace tools
}  // namespace kestrel
