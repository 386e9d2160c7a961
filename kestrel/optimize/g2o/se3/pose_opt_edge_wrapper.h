#ifndef KESTREL_OPTIMIZE_G2O_SE3_POSE_OPT_EDGE_WRAPPER_H
#define KESTREL_OPTIMIZE_G2O_SE3_POSE_OPT_EDGE_WRAPPER_H

#include <memory>

#include <Eigen/Core>

#include "kestrel/camera/base.h"
#include "kestrel/optimize/g2o/core/base_edge.h"
#include "kestrel/optimize/g2o/core/huber_kernel.h"
#include "kestrel/optimize/g2o/se3/equirectangular_pose_opt_edge.h"
#include "kestrel/optimize/g2o/se3/mono_perspective_pose_opt_edge.h"
#include "kestrel/optimize/g2o/se3/observation_edge.h"
#include "kestrel/optimize/g2o/se3/shot_vertex.h"
#include "kestrel/optimize/g2o/se3/stereo_perspective_pose_opt_edge.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace se3 {

// Picks and configures the pose-only edge of one keypoint of a shot (a frame) by the shot's
// camera model: monocular or stereo pinhole (right x < 0 means monocular) or equirectangular,
// with information inv_sigma_sq * I and a Huber kernel. The wrapper creates the edge and holds it
// until `take_edge` hands it to the optimiser graph; `edge_` stays valid while the graph lives.
template <typename T>
class pose_opt_edge_wrapper {
public:
    pose_opt_edge_wrapper(T* shot, shot_vertex* shot_vtx, const Eigen::Vector3d& pos_w,
                          const unsigned int idx, const float obs_x, const float obs_y,
                          const float obs_x_right, const float inv_sigma_sq,
                          const float sqrt_chi_sq)
        : camera_(shot->camera), shot_(shot), idx_(idx), is_monocular_(obs_x_right < 0) {
        owned_edge_ =
            make_observation_edge<mono_perspective_pose_opt_edge, stereo_perspective_pose_opt_edge,
                                  equirectangular_pose_opt_edge>(
                camera_, is_monocular_, obs_x, obs_y, obs_x_right, inv_sigma_sq,
                [&pos_w](auto& edge) { edge.pos_w = pos_w; });
        owned_edge_->set_vertex(0, shot_vtx);
        owned_edge_->set_robust_kernel(huber_kernel(sqrt_chi_sq));
        edge_ = owned_edge_.get();
    }

    virtual ~pose_opt_edge_wrapper() = default;

    pose_opt_edge_wrapper(pose_opt_edge_wrapper&&) = default;
    pose_opt_edge_wrapper& operator=(pose_opt_edge_wrapper&&) = default;

    // Hands the edge over to the optimiser graph (once).
    std::unique_ptr<base_edge> take_edge() { return std::move(owned_edge_); }

    base_edge* edge_ = nullptr;
    camera::base* camera_;
    T* shot_;
    unsigned int idx_;
    bool is_monocular_;

private:
    std::unique_ptr<base_edge> owned_edge_;
};

}  // namespace se3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_SE3_POSE_OPT_EDGE_WRAPPER_H
