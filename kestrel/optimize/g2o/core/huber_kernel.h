#ifndef KESTREL_OPTIMIZE_G2O_CORE_HUBER_KERNEL_H
#define KESTREL_OPTIMIZE_G2O_CORE_HUBER_KERNEL_H

#include <cmath>

namespace kestrel {
namespace optimize {
namespace g2o {

// The Huber robust kernel over a squared error s = e^T Omega e:
// rho(s) = s for s <= d^2, else 2 d sqrt(s) - d^2. Edges are weighted with rho'(s) only.
class huber_kernel {
public:
    explicit huber_kernel(double delta);

    double delta() const { return delta_; }
    void set_delta(double delta) { delta_ = delta; }

    // rho(s)
    double rho(double chi2) const;
    // rho'(s): 1 inside the quadratic region, d / sqrt(s) outside.
    double weight(double chi2) const;
    // rho(s) and rho'(s) together.
    void robustify(const double chi2, double& rho, double& weight) const {
        const double delta_sq = delta_ * delta_;
        if (chi2 <= delta_sq) {
            rho = chi2;
            weight = 1.0;
            return;
        }
        const double sqrt_chi2 = std::sqrt(chi2);
        rho = 2.0 * delta_ * sqrt_chi2 - delta_sq;
        weight = delta_ / sqrt_chi2;
    }

private:
    double delta_;
};

}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_CORE_HUBER_KERNEL_H
