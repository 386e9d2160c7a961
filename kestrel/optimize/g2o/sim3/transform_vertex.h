#ifndef KESTREL_OPTIMIZE_G2O_SIM3_TRANSFORM_VERTEX_H
#define KESTREL_OPTIMIZE_G2O_SIM3_TRANSFORM_VERTEX_H

#include <Eigen/Core>

#include "kestrel/optimize/g2o/base_vertex.h"
#include "kestrel/util/sim3.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace sim3 {

// The similarity S12 from keyframe 2's camera frame to keyframe 1's, with both keyframes' rigid
// world-to-camera poses, which the reprojection edges use. Increments are left-multiplied,
// S12 := exp(delta) S12, delta = (omega, upsilon, sigma); with `fix_scale` sigma is zeroed first.
class transform_vertex final : public base_vertex_t<transform_vertex, 7, util::sim3, 8> {
public:
    transform_vertex();
    ~transform_vertex() override;

    static void encode(const util::sim3& sim, double* x);
    static util::sim3 decode(const double* x);
    util::sim3 apply_increment(const util::sim3& sim, const double* delta) const;

    void minus(const double* y, const double* x, double* delta) const override;

    // Seven numbers v with estimate = exp(v)^-1; write gives log(estimate^-1).
    bool read(std::istream& is) override;
    bool write(std::ostream& os) const override;

    bool fix_scale = false;
    Eigen::Matrix3d rot_1w = Eigen::Matrix3d::Identity();
    Eigen::Vector3d trans_1w = Eigen::Vector3d::Zero();
    Eigen::Matrix3d rot_2w = Eigen::Matrix3d::Identity();
    Eigen::Vector3d trans_2w = Eigen::Vector3d::Zero();

protected:
    // Sets the caller's scale component to 0 when the scale is fixed.
    void oplus_impl(double* delta) override;
    void set_to_origin_impl() override;

public:
    EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};

}  // namespace sim3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_SIM3_TRANSFORM_VERTEX_H
