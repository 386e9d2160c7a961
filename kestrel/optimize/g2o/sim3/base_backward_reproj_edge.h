#ifndef KESTREL_OPTIMIZE_G2O_SIM3_BASE_BACKWARD_REPROJ_EDGE_H
#define KESTREL_OPTIMIZE_G2O_SIM3_BASE_BACKWARD_REPROJ_EDGE_H

#include <Eigen/Core>

#include "kestrel/optimize/g2o/base_edge.h"
#include "kestrel/optimize/g2o/sim3/transform_vertex.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace sim3 {

// A landmark of keyframe 1 observed at a keypoint of keyframe 2 through S12^-1:
// p1 = R_1w X + t_1w, p2 = S12^-1 p1, error = measurement - pi_2(p2). The camera model gives pi.
// The Jacobian is central differences through the vertex's increment.
class base_backward_reproj_edge : public base_unary_edge<2, Eigen::Vector2d, transform_vertex> {
public:
    base_backward_reproj_edge();
    ~base_backward_reproj_edge() override;

    error_vector error_at(const util::sim3& sim_12) const override;

    // The image point of a point in camera coordinates.
    virtual Eigen::Vector2d project_to_image(const Eigen::Vector3d& pos_c) const = 0;

    // The measurement, then the upper triangle of the information matrix.
    bool read(std::istream& is) override;
    bool write(std::ostream& os) const override;

    Eigen::Vector3d pos_w = Eigen::Vector3d::Zero();

public:
    EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};

}  // namespace sim3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_SIM3_BASE_BACKWARD_REPROJ_EDGE_H
