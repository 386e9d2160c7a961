#ifndef KESTREL_OPTIMIZE_G2O_LANDMARK_VERTEX_CONTAINER_H
#define KESTREL_OPTIMIZE_G2O_LANDMARK_VERTEX_CONTAINER_H

#include <memory>
#include <unordered_map>

#include <Eigen/Core>

#include "kestrel/optimize/g2o/landmark_vertex.h"

namespace kestrel {
namespace optimize {
namespace g2o {

// Makes the landmark vertices of a problem, vertex id = offset + landmark id, and finds them
// again by landmark id. Does not own them: the optimiser graph does.
class landmark_vertex_container {
public:
    landmark_vertex_container(unsigned int offset, unsigned int num_reserve);
    virtual ~landmark_vertex_container();

    // A new marginalised vertex at pos_w; the caller adds it to the optimiser.
    std::unique_ptr<landmark_vertex> make_vertex(unsigned int lm_id, const Eigen::Vector3d& pos_w,
                                                 bool is_constant);

    // Raises std::out_of_range for an id that was never made.
    landmark_vertex* get_vertex(unsigned int lm_id) const;
    bool contains(unsigned int lm_id) const;
    unsigned int get_max_vertex_id() const { return max_vtx_id_; }

private:
    const unsigned int offset_;
    std::unordered_map<unsigned int, landmark_vertex*> vtx_container_;
    unsigned int max_vtx_id_ = 0;
};

}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_LANDMARK_VERTEX_CONTAINER_H
