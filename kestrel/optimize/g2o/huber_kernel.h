#ifndef KESTREL_OPTIMIZE_G2O_HUBER_KERNEL_H
#define KESTREL_OPTIMIZE_G2O_HUBER_KERNEL_H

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

private:
    double delta_;
};

}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_HUBER_KERNEL_H
