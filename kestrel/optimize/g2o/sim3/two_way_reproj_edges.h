#ifndef KESTREL_OPTIMIZE_G2O_SIM3_TWO_WAY_REPROJ_EDGES_H
#define KESTREL_OPTIMIZE_G2O_SIM3_TWO_WAY_REPROJ_EDGES_H

#include <memory>

#include "kestrel/optimize/g2o/sim3/base_backward_reproj_edge.h"
#include "kestrel/optimize/g2o/sim3/base_forward_reproj_edge.h"
#include "kestrel/optimize/g2o/sim3/transform_vertex.h"

namespace kestrel {
namespace data {
class keyframe;
class landmark;
}  // namespace data

namespace optimize {
namespace g2o {
namespace sim3 {

// The two reprojection edges of one landmark match between keyframe 1 (keypoint idx_1, landmark
// lm_1) and keyframe 2 (keypoint idx_2, landmark lm_2): the forward edge projects lm_2 into
// keyframe 1 through S12, the backward edge lm_1 into keyframe 2 through S12^-1. Each edge is
// chosen by its keyframe's camera model, weighted by the inverse sigma^2 of its keypoint's level
// and robustified by a Huber kernel. The record creates the edges and holds them until they are
// taken by the optimiser graph; the raw pointers stay valid while the graph lives.
class two_way_reproj_edges {
public:
    // Raises std::out_of_range for a keypoint index outside its keyframe and
    // std::invalid_argument for a camera model without a projection here.
    two_way_reproj_edges(data::keyframe* keyfrm_1, unsigned int idx_1, data::keyframe* keyfrm_2,
                         unsigned int idx_2, data::landmark* lm_1, data::landmark* lm_2,
                         transform_vertex* transform_vtx, float sqrt_chi_sq);
    virtual ~two_way_reproj_edges();

    two_way_reproj_edges(two_way_reproj_edges&&) = default;
    two_way_reproj_edges& operator=(two_way_reproj_edges&&) = default;

    // Hand the edges over to the optimiser graph (once each).
    std::unique_ptr<base_forward_reproj_edge> take_forward_edge();
    std::unique_ptr<base_backward_reproj_edge> take_backward_edge();

    base_forward_reproj_edge* edge_12_ = nullptr;
    base_backward_reproj_edge* edge_21_ = nullptr;
    data::keyframe* keyfrm_1_;
    data::keyframe* keyfrm_2_;
    unsigned int idx_1_;
    unsigned int idx_2_;
    data::landmark* lm_1_;
    data::landmark* lm_2_;

private:
    std::unique_ptr<base_forward_reproj_edge> owned_edge_12_;
    std::unique_ptr<base_backward_reproj_edge> owned_edge_21_;
};

}  // namespace sim3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_SIM3_TWO_WAY_REPROJ_EDGES_H
