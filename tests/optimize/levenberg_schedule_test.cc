#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/optimize/g2o/core/levenberg_schedule.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// One try of an iteration as the mock problem answers it: whether the damped system solves, the
// decrease the linear model predicts, the cost at the stepped estimate and the step's norm.
struct scripted_try {
    bool solves;
    double predicted;
    double new_cost;
    double step_norm = 1.0;
};

// A problem whose answers are scripted try by try; it records the damping of every solve, so
// that the schedule's decisions can be read off.
class script_runner final : public levenberg_schedule::problem {
public:
    script_runner(const double cost, const std::vector<scripted_try>& tries)
        : cost_(cost), tries_(tries) {}

    double linearize() override { return cost_; }
    double max_hessian_diagonal() const override { return 1e5; }
    bool solve(const double lambda) override {
        dampings.push_back(lambda);
        const scripted_try& next = tries_.at(next_);
        if (!next.solves) {
            ++next_;
        }
        return next.solves;
    }
    double step_norm() const override { return tries_.at(next_).step_norm; }
    double predicted_decrease(double) const override { return tries_.at(next_).predicted; }
    double apply_step() override {
        previous_cost_ = cost_;
        cost_ = tries_.at(next_++).new_cost;
        return cost_;
    }
    void undo_step() override {
        cost_ = previous_cost_;
        ++undone;
    }

    std::vector<double> dampings;
    int undone = 0;

private:
    double cost_;
    double previous_cost_ = 0.0;
    std::vector<scripted_try> tries_;
    std::size_t next_ = 0;
};

struct schedule_case {
    std::string name;
    unsigned int iterations;
    std::vector<scripted_try> tries;
    // The damping of each solve, the number of undone steps, of iterations run and the damping
    // at the end.
    std::vector<double> dampings;
    int undone;
    int iterations_run;
    double final_damping;
};

TEST(levenberg_schedule, damping_sequence_and_stop_conditions) {
    // The cost starts at 10 and lambda_0 is 1. With the offset of 1e-3 in the gain ratio's
    // denominator, a decrease of 1 predicted as 1 - 1e-3 gives rho = 1: the damping falls to a
    // third. rho = 0.5 and rho = 0.05 both give 2/3 (the cap on the decrease), not 1 and 1.729;
    // a decrease of 5e-4 predicted as 0 gives rho = 0.5, not infinity.
    const double full = 1.0 - 1e-3;
    const std::vector<schedule_case> cases = {
        {"a good step cuts the damping to a third",
         2,
         {{true, full, 9.0}, {true, full, 8.0}},
         {1.0, 1.0 / 3.0},
         0,
         2,
         1.0 / 9.0},
        {"a fair step cuts it by the capped two thirds",
         1,
         {{true, 2.0 - 1e-3, 9.0}},
         {1.0},
         0,
         1,
         2.0 / 3.0},
        {"a poor kept step still lowers it by a third",
         2,
         {{true, 20.0 - 1e-3, 9.0}, {true, full, 8.0}},
         {1.0, 2.0 / 3.0},
         0,
         2,
         2.0 / 9.0},
        {"the offset counts in the gain ratio",
         1,
         {{true, 0.0, 10.0 - 5e-4}},
         {1.0},
         0,
         1,
         2.0 / 3.0},
        {"a failed first solve is a rejected try at a doubled damping",
         2,
         {{false, 0.0, 0.0}, {true, full, 9.0}, {true, full, 8.0}},
         {1.0, 2.0, 2.0 / 3.0},
         0,
         2,
         2.0 / 9.0},
        {"rejections double the factor, and a kept step resets it",
         2,
         {{true, full, 11.0},
          {true, full, inf},
          {true, full, 9.0},
          {true, full, 12.0},
          {true, full, 8.0}},
         {1.0, 2.0, 8.0, 8.0 / 3.0, 16.0 / 3.0},
         3,
         2,
         16.0 / 9.0},
        {"ten rejected tries end the run after that iteration",
         5,
         std::vector<scripted_try>(10, {true, full, 11.0}),
         {1.0, 2.0, 8.0, 64.0, 1024.0, 32768.0, 2097152.0, 268435456.0, 68719476736.0,
          35184372088832.0},
         10,
         1,
         35184372088832.0 * 1024.0},
        {"a vanishing step ends the run unapplied",
         5,
         {{true, full, 9.0}, {true, full, 8.0, 1e-9}},
         {1.0, 1.0 / 3.0},
         0,
         2,
         1.0 / 3.0},
        {"a step that leaves the cost as it was ends the run",
         5,
         {{true, full, 9.0}, {true, full, 9.0}},
         {1.0, 1.0 / 3.0},
         1,
         2,
         2.0 / 3.0},
    };
    for (const schedule_case& c : cases) {
        SCOPED_TRACE(c.name);
        script_runner prob(10.0, c.tries);
        levenberg_schedule schedule(nullptr);
        EXPECT_EQ(schedule.run(prob, c.iterations), c.iterations_run);
        ASSERT_EQ(prob.dampings.size(), c.dampings.size());
        for (std::size_t i = 0; i < c.dampings.size(); ++i) {
            EXPECT_NEAR(prob.dampings[i], c.dampings[i], 1e-12 * c.dampings[i]) << "solve " << i;
        }
        EXPECT_EQ(prob.undone, c.undone);
        EXPECT_NEAR(schedule.lambda(), c.final_damping, 1e-9 * c.final_damping);
    }
}

}  // namespace
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
