#ifndef KESTREL_OPTIMIZE_G2O_LANDMARK_VERTEX_H
#define KESTREL_OPTIMIZE_G2O_LANDMARK_VERTEX_H

#include <Eigen/Core>

#include "kestrel/optimize/g2o/core/base_vertex.h"

namespace kestrel {
namespace optimize {
namespace g2o {

// A landmark's world position; increments are added.
class landmark_vertex final : public base_vertex_t<landmark_vertex, 3, Eigen::Vector3d> {
public:
    landmark_vertex();
    ~landmark_vertex() override;

    Eigen::Vector3d apply_increment(const Eigen::Vector3d& pos_w, const double* delta) const;

    // The three coordinates.
    bool read(std::istream& is) override;
    bool write(std::ostream& os) const override;

protected:
    void set_to_origin_impl() override;
};

}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_LANDMARK_VERTEX_H
