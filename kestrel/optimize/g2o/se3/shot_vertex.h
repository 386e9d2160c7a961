#ifndef KESTREL_OPTIMIZE_G2O_SE3_SHOT_VERTEX_H
#define KESTREL_OPTIMIZE_G2O_SE3_SHOT_VERTEX_H

#include "kestrel/optimize/g2o/core/base_vertex.h"
#include "kestrel/util/se3quat.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace se3 {

// A camera pose T_cw (world to camera) with six degrees of freedom. Increments are
// left-multiplied: T := exp(delta) T, delta = (omega, upsilon), rotation first.
class shot_vertex final : public base_vertex_t<shot_vertex, 6, util::se3quat> {
public:
    shot_vertex();
    ~shot_vertex() override;

    util::se3quat apply_increment(const util::se3quat& pose, const double* delta) const;

    // Seven numbers tx ty tz qx qy qz qw of the inverse pose (camera to world).
    bool read(std::istream& is) override;
    bool write(std::ostream& os) const override;

protected:
    void set_to_origin_impl() override;
};

}  // namespace se3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_SE3_SHOT_VERTEX_H
