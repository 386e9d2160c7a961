#ifndef KESTREL_OPTIMIZE_G2O_SE3_OBSERVATION_EDGE_H
#define KESTREL_OPTIMIZE_G2O_SE3_OBSERVATION_EDGE_H

#include <memory>
#include <stdexcept>

#include <Eigen/Core>

#include "kestrel/camera/base.h"
#include "kestrel/optimize/g2o/core/base_edge.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace se3 {

// The edge of one keypoint observation (x, y, right x) by the camera model: `Mono` or `Stereo`
// (right x >= 0) for pinhole models, `Equirect` for equirectangular images. The edge gets the
// observation as its measurement, information inv_sigma_sq * I and the camera's parameters, then
// `configure(edge)` sets what the edge kind adds. Raises std::invalid_argument for an unknown
// model (and, from the camera parameters, for a pinhole-type model without pinhole intrinsics).
template <typename Mono, typename Stereo, typename Equirect, typename Configure>
std::unique_ptr<base_edge> make_observation_edge(const camera::base* camera,
                                                 const bool is_monocular, const float obs_x,
                                                 const float obs_y, const float obs_x_right,
                                                 const float inv_sigma_sq,
                                                 const Configure& configure) {
    const auto make = [&](auto edge, const auto& measurement) -> std::unique_ptr<base_edge> {
        using edge_type = typename decltype(edge)::element_type;
        edge->set_measurement(measurement);
        edge->set_information(edge_type::information_type::Identity() * inv_sigma_sq);
        edge->set_camera(camera);
        configure(*edge);
        return edge;
    };
    switch (camera->model_type) {
        case camera::model_type::Perspective:
        case camera::model_type::Fisheye:
            if (is_monocular) {
                return make(std::make_unique<Mono>(), Eigen::Vector2d(obs_x, obs_y));
            }
            return make(std::make_unique<Stereo>(), Eigen::Vector3d(obs_x, obs_y, obs_x_right));
        case camera::model_type::Equirectangular:
            return make(std::make_unique<Equirect>(), Eigen::Vector2d(obs_x, obs_y));
    }
    throw std::invalid_argument("unknown camera model");
}

}  // namespace se3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_G2O_SE3_OBSERVATION_EDGE_H
