#ifndef KESTREL_TOOLS_RANDOM_SWAY_H
#define KESTREL_TOOLS_RANDOM_SWAY_H

#include <random>
#include <vector>

namespace kestrel {
namespace tools {

// A smooth random signal of time: sum_k a_k sin(2 pi f_k t + phi_k) over a few components with
// Gaussian amplitudes a_k falling off as 1 / k, uniform phases and frequencies between 0.1 and
// 1.2 Hz. When periodic, the frequencies are rounded to whole multiples of 1 / duration, so the
// signal and all its derivatives take the same values at 0 and at duration.
class random_sway {
public:
    random_sway(std::mt19937& engine, double duration, bool periodic);

    double operator()(double t) const;
    // The integral of the signal from 0 to t.
    double integral(double t) const;
    // An upper bound of |signal|: the sum of the amplitudes.
    double bound() const;

private:
    struct component {
        double amplitude;
        double omega;  // 2 pi f
        double phase;
    };
    std::vector<component> components_;
};

}  // namespace tools
}  // namespace kestrel

#endif  // KESTREL_TOOLS_RANDOM_SWAY_H
