#ifndef KESTREL_OPTIMIZE_G2O_SE3_POSE_OPT_EDGE_WRAPPER_H
#define KESTREL_OPTIMIZE_G2O_SE3_POSE_OPT_EDGE_WRAPPER_H

#include <memory>
#include <stdexcept>

#include <Eigen/Core>

#include "kestrel/camera/base.h"
#include "kestrel/optimize/g2o/base_edge.h"
#include "kestrel/optimize/g2o/huber_kernel.h"
#include "kestrel/optimize/g2o/se3/equirectangular_pose_opt_edge.h"
#include "kestrel/optimize/g2o/se3/mono_perspective_pose_opt_edge.h"
#include "kestrel/optimize/g2o/se3/perspective_intrinsics.h"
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
        switch (camera_->model_type) {
            case camera::model_type::Perspective:
            case camera::model_type::Fisheye: {
                const perspective_intrinsics intrinsics = get_perspective_intrinsics(camera_);
                if (is_monocular_) {
                    auto edge = std::make_unique<mono_perspective_pose_opt_edge>();
                    edge->set_measurement(Eigen::Vector2d(obs_x, obs_y));
                    edge->set_information(Eigen::Matrix2d::Identity() * inv_sigma_sq);
                    edge->fx = intrinsics.fx;
                    edge->fy = intrinsics.fy;
                    edge->cx = intrinsics.cx;
                    edge->cy = intrinsics.cy;
                    edge->pos_w = pos_w;
                    owned_edge_ = std::move(edge);
                } else {
                    auto edge = std::make_unique<stereo_perspective_pose_opt_edge>();
                    edge->set_measurement(Eigen::Vector3d(obs_x, obs_y, obs_x_right));
                    edge->set_information(Eigen::Matrix3d::Identity() * inv_sigma_sq);
                    edge->fx = intrinsics.fx;
                    edge->fy = intrinsics.fy;
                    edge->cx = intrinsics.cx;
                    edge->cy = intrinsics.cy;
                    edge->focal_x_baseline = intrinsics.focal_x_baseline;
                    edge->pos_w = pos_w;
                    owned_edge_ = std::move(edge);
                }
                break;
            }
            case camera::model_type::Equirectangular: {
                auto edge = std::make_unique<equirectangular_pose_opt_edge>();
                edge->set_measurement(Eigen::Vector2d(obs_x, obs_y));
                edge->set_information(Eigen::Matrix2d::Identity() * inv_sigma_sq);
                edge->cols = camera_->cols;
                edge->rows = camera_->rows;
                edge->pos_w = pos_w;
                owned_edge_ = std::move(edge);
                break;
            }
        }
        if (!owned_edge_) {
            throw std::invalid_argument("unknown camera model");
        }
        owned_edge_->set_vertex(0, shot_vtx);
        owned_edge_->set_robust_kernel(std::make_unique<huber_kernel>(sqrt_chi_sq));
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
