#ifndef KESTREL_OPTIMIZE_G2O_LANDMARK_VERTEX_H
#define KESTREL_OPTIMIZE_G2O_LANDMARK_VERTEX_H

#include <Eigen/Core>

#include "kestrel/optimize/g2o/core/base_vertex.h"

namespace kestrel {
namespace optimize {
namespace g2o {

// A landmark's world position; increments are added.
class landmark_vertex final : public base_vertex_t<landmark_vertex, 3, Eigen::Vector3d, 3> {
public:
    landmark_vertex();
    ~landmark_vertex() override;

    static void encode(const Eigen::Vector3d& pos_w, double* x);
    static Eigen::Vector3d decode(const double* x);
    Eigen::Vector3d apply_increment(const Eigen::Vector3d& pos_w, const double* delta) const;

    void minus(const double* y, const double* x, double* delta) const override;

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
