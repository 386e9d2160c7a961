#ifndef KESTREL_OPTIMIZE_G2O_SE3_SHOT_VERTEX_CONTAINER_H
#define KESTREL_OPTIMIZE_G2O_SE3_SHOT_VERTEX_CONTAINER_H

#include <memory>
#include <unordered_map>

#include <Eigen/Core>

#include "kestrel/optimize/g2o/se3/shot_vertex.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace se3 {

// Makes the shot (pose) vertices of a problem, vertex id = offset + keyframe id, and finds them
// again by keyframe id. Does not own them: the optimiser graph does.
class shot_vertex_container {
public:
    shot_vertex_container(unsigned int offset, unsigned int num_reserve);
    virtual ~shot_vertex_container();

    // A new vertex at the world-to-camera pose (not marginalised); the caller adds it to the
    // optimiser.
    std::unique_ptr<shot_vertex> make_vertex(unsigned int keyfrm_id,
                                             const Eigen::Matrix4d& cam_pose_cw, bool is_constant);

    // Raises std::out_of_range for an id that was never made.
    shot_vertex* get_vertex(unsigned int keyfrm_id) const;
    bool contains(unsigned int keyfrm_id) const;
    unsigned int get_max_vertex_id() const { return max_vtx_id_; }

private:
    const unsigned int offset_;
    std::unordered_map<unsigned int, shot_vertex*> vtx_container_;
    unsigned int max_vtx_id_ = 0;
};

}  // namespace se3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_SE3_SHOT_VERTEX_CONTAINER_H
