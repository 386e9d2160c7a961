#ifndef KESTREL_OPTIMIZE_G2O_SE3_REPROJ_EDGE_WRAPPER_H
#define KESTREL_OPTIMIZE_G2O_SE3_REPROJ_EDGE_WRAPPER_H

#include <memory>

#include <Eigen/Core>

#include "kestrel/camera/base.h"
#include "kestrel/optimize/g2o/core/base_edge.h"
#include "kestrel/optimize/g2o/core/huber_kernel.h"
#include "kestrel/optimize/g2o/landmark_vertex.h"
#include "kestrel/optimize/g2o/se3/equirectangular_reproj_edge.h"
#include "kestrel/optimize/g2o/se3/mono_perspective_reproj_edge.h"
#include "kestrel/optimize/g2o/se3/observation_edge.h"
#include "kestrel/optimize/g2o/se3/shot_vertex.h"
#include "kestrel/optimize/g2o/se3/stereo_perspective_reproj_edge.h"

namespace kestrel {
namespace data {
class landmark;
}  // namespace data

namespace optimize {
namespace g2o {
namespace se3 {

// Picks and configures the reprojection edge of one observation of a landmark in a shot (a
// keyframe) by the shot's camera model: monocular or stereo pinhole (right x < 0 means
// monocular) or equirectangular, vertex 0 the landmark and vertex 1 the pose, information
// inv_sigma_sq * I and, when asked, a Huber kernel. The wrapper creates the edge and holds it
// until `take_edge` hands it to the optimiser graph; `edge_` stays valid while the graph lives.
template <typename T>
class reproj_edge_wrapper {
public:
    reproj_edge_wrapper(T* shot, shot_vertex* shot_vtx, data::landmark* lm, landmark_vertex* lm_vtx,
                        const unsigned int idx, const float obs_x, const float obs_y,
                        const float obs_x_right, const float inv_sigma_sq, const float sqrt_chi_sq,
                        const bool use_huber_loss = true)
        : camera_(shot->camera), shot_(shot), lm_(lm), idx_(idx), is_monocular_(obs_x_right < 0) {
        owned_edge_ =
            make_observation_edge<mono_perspective_reproj_edge, stereo_perspective_reproj_edge,
                                  equirectangular_reproj_edge>(
                camera_, is_monocular_, obs_x, obs_y, obs_x_right, inv_sigma_sq, [](auto&) {});
        owned_edge_->set_vertex(0, lm_vtx);
        owned_edge_->set_vertex(1, shot_vtx);
        if (use_huber_loss) {
            owned_edge_->set_robust_kernel(huber_kernel(sqrt_chi_sq));
        }
        edge_ = owned_edge_.get();
    }

    virtual ~reproj_edge_wrapper() = default;

    reproj_edge_wrapper(reproj_edge_wrapper&&) = default;
    reproj_edge_wrapper& operator=(reproj_edge_wrapper&&) = default;

    // Hands the edge over to the optimiser graph (once).
    std::unique_ptr<base_edge> take_edge() { return std::move(owned_edge_); }

    // For pinhole models, whether the landmark lies in front of the camera (z of p_c > 0) at
    // the current estimates; always true for equirectangular images.
    bool point_is_in_front() const {
        if (camera_->model_type == camera::model_type::Equirectangular) {
            return true;
        }
        const auto* lm_vtx = static_cast<const landmark_vertex*>(edge_->vertex(0));
        const auto* shot_vtx = static_cast<const shot_vertex*>(edge_->vertex(1));
        return 0.0 < shot_vtx->estimate().map(lm_vtx->estimate())(2);
    }

    base_edge* edge_ = nullptr;
    camera::base* camera_;
    T* shot_;
    data::landmark* lm_;
    unsigned int idx_;
    bool is_monocular_;

private:
    std::unique_ptr<base_edge> owned_edge_;
};

}  // namespace se3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_SE3_REPROJ_EDGE_WRAPPER_H
