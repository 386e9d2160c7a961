#ifndef KESTREL_OPTIMIZE_G2O_SIM3_BASE_REPROJ_EDGE_H
#define KESTREL_OPTIMIZE_G2O_SIM3_BASE_REPROJ_EDGE_H

#include <Eigen/Core>

#include "kestrel/optimize/g2o/core/base_edge.h"
#include "kestrel/optimize/g2o/sim3/transform_vertex.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace sim3 {

// What the forward and backward reprojection edges share: a landmark's world point X observed
// at a keypoint of one keyframe, projected through the similarity of a `transform_vertex` and
// the camera model's pi. The direction of the similarity is the subclass's `error_at` and
// `linearize_oplus`.
class base_reproj_edge : public base_unary_edge<2, Eigen::Vector2d, transform_vertex> {
public:
    base_reproj_edge();
    ~base_reproj_edge() override;

    // The image point of a point in camera coordinates.
    virtual Eigen::Vector2d project_to_image(const Eigen::Vector3d& pos_c) const = 0;
    // d pi / d p_c at a point in camera coordinates.
    virtual Eigen::Matrix<double, 2, 3> projection_derivative(
        const Eigen::Vector3d& pos_c) const = 0;

    // The measurement, then the upper triangle of the information matrix.
    bool read(std::istream& is) override;
    bool write(std::ostream& os) const override;

    Eigen::Vector3d pos_w = Eigen::Vector3d::Zero();

protected:
    // d (exp(delta) p) / d delta at delta = 0 for delta = (omega, upsilon, sigma):
    // [-[p]x | I | p], with the scale column zero when the vertex's scale is fixed.
    Eigen::Matrix<double, 3, 7> similarity_derivative(const Eigen::Vector3d& pos) const;

public:
    EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};

}  // namespace sim3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_SIM3_BASE_REPROJ_EDGE_H
