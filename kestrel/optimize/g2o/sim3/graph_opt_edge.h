#ifndef KESTREL_OPTIMIZE_G2O_SIM3_GRAPH_OPT_EDGE_H
#define KESTREL_OPTIMIZE_G2O_SIM3_GRAPH_OPT_EDGE_H

#include <set>

#include "kestrel/optimize/g2o/core/base_edge.h"
#include "kestrel/optimize/g2o/sim3/shot_vertex.h"
#include "kestrel/util/sim3.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace sim3 {

// A pose-graph edge between two keyframe similarities S1 (vertex 0) and S2 (vertex 1) with the
// measured relative similarity M = S21 from camera 1 to camera 2. Error: log(M S1 S2^-1), zero
// when S2 S1^-1 = M. With E = M S1 S2^-1 and the left-multiplied increments, M exp(d1) S1 =
// exp(Ad_M d1) M S1 and (exp(d2) S2)^-1 = S2^-1 exp(-d2), so the analytic Jacobians are
// J^-1(log E) Ad_M and -J^-1(log E) Ad_E (J the left Jacobian of exp), with the scale column
// zero for a vertex whose scale is fixed.
class graph_opt_edge final : public base_binary_edge<7, util::sim3, shot_vertex, shot_vertex> {
public:
    graph_opt_edge();
    ~graph_opt_edge() override;

    error_vector error_at(const util::sim3& sim_1w, const util::sim3& sim_2w) const override;
    void linearize_oplus() override;

    // Sets the estimate of the vertex outside `initialized` from the other through M: vertex 1
    // := M S1 when vertex 0 is initialised, otherwise vertex 0 := M^-1 S2.
    void initial_estimate(const std::set<base_vertex*>& initialized, base_vertex* to);
    double initial_estimate_possible(const std::set<base_vertex*>& initialized,
                                     base_vertex* to) const;

    // Seven numbers v with M = exp(v)^-1, then the upper triangle of the information matrix.
    bool read(std::istream& is) override;
    bool write(std::ostream& os) const override;
};

}  // namespace sim3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_SIM3_GRAPH_OPT_EDGE_H
