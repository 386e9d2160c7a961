#ifndef KESTREL_OPTIMIZE_G2O_CORE_LEVENBERG_SCHEDULE_H
#define KESTREL_OPTIMIZE_G2O_CORE_LEVENBERG_SCHEDULE_H

#include <atomic>

namespace kestrel {
namespace optimize {
namespace g2o {

// The Levenberg damping schedule that the dense and the sparse solver share. lambda starts at
// 1e-5 max diag(H); an iteration solves (H + lambda I) delta = -g and tries the step. Its gain
// ratio is rho = (F(x) - F(x + delta)) / (delta^T (lambda delta - g) + 1e-3); with rho > 0 the
// step is kept and lambda scaled by 1 - (2 rho - 1)^3 cropped to [1/3, 2/3], otherwise (also when
// the solve fails or the cost is not finite) it is undone and lambda grows (x 2, 4, 8, ...) for up
// to 10 tries within the same iteration. Rejected tries are not iterations. When all tries fail,
// a step leaves the cost unchanged, its norm falls below 1e-8 or lambda overflows, the estimate is
// a minimum and the run ends early. A raised stop flag ends it before the next iteration (and the
// tries of the current one).
class levenberg_schedule {
public:
    // The linear algebra of one problem, as the schedule drives it.
    class problem {
    public:
        virtual ~problem();
        // Linearises at the current estimate (H, g) and returns the robust cost there.
        virtual double linearize() = 0;
        virtual double max_hessian_diagonal() const = 0;
        // Solves (H + lambda I) delta = -g; false when no finite step comes out.
        virtual bool solve(double lambda) = 0;
        virtual double step_norm() const = 0;
        // delta^T (lambda delta - g): the decrease the damped linear model predicts.
        virtual double predicted_decrease(double lambda) const = 0;
        // Moves the estimate by delta, keeping the old one, and returns the robust cost there.
        virtual double apply_step() = 0;
        // Puts the estimate of before `apply_step` back.
        virtual void undo_step() = 0;
        // Called before the last iteration a run allows: no linearisation follows it.
        virtual void begin_last_iteration() {}
    };

    explicit levenberg_schedule(const std::atomic<bool>* stop_flag);

    // Runs at most `iterations` iterations; returns the number run. The damping carries over
    // between the iterations of one call only.
    int run(problem& prob, unsigned int iterations);

    // The damping after the last run (0 before any).
    double lambda() const { return lambda_; }

private:
    bool stop_requested() const;
    // Applies the solved step; returns its gain ratio when the step is kept (> 0), otherwise
    // undoes it and returns 0 (no change of the cost) or a negative value.
    double apply_solved_step(problem& prob, double cost) const;

    const std::atomic<bool>* const stop_flag_;
    double lambda_ = 0.0;
};

}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_CORE_LEVENBERG_SCHEDULE_H
