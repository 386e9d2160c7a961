/*
 * Builds the pair of reprojection edges for one landmark match. The constructor picks each edge
 * type from the observing keyframe's camera, fills it through configure and links both to the same
 * transform vertex, so the two residuals constrain one similarity together. The record owns the
 * edges until the take methods move them out; edge_12_ and edge_21_ keep their addresses
 * afterwards.
 */
#include "kestrel/optimize/g2o/sim3/two_way_reproj_edges.h"

#include <stdexcept>

#include "kestrel/camera/base.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/optimize/g2o/core/huber_kernel.h"
#include "kestrel/optimize/g2o/se3/perspective_intrinsics.h"
#include "kestrel/optimize/g2o/sim3/equirectangular_backward_reproj_edge.h"
#include "kestrel/optimize/g2o/sim3/equirectangular_forward_reproj_edge.h"
#include "kestrel/optimize/g2o/sim3/perspective_backward_reproj_edge.h"
#include "kestrel/optimize/g2o/sim3/perspective_forward_reproj_edge.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace sim3 {

namespace {

// The edge of the camera's model, Forward or Backward for the perspective or equirectangular
// projection.
template <typename Base, typename Perspective, typename Equirectangular>
std::unique_ptr<Base> make_edge(const camera::base* camera) {
    switch (camera->model_type) {
        case camera::model_type::Perspective:
        case camera::model_type::Fisheye: {
            // Fisheye cameras can share the pinhole edge because configure takes its measurement
            // from the undistorted keypoints.
            const se3::perspective_intrinsics intrinsics = se3::get_perspective_intrinsics(camera);
            auto edge = std::make_unique<Perspective>();
            edge->fx = intrinsics.fx;
            edge->fy = intrinsics.fy;
            edge->cx = intrinsics.cx;
            edge->cy = intrinsics.cy;
            return edge;
        }
        case camera::model_type::Equirectangular: {
            auto edge = std::make_unique<Equirectangular>();
            edge->cols = camera->cols;
            edge->rows = camera->rows;
            return edge;
        }
    }
    // A model without a case above falls out of the switch to here, so the caller does not get a
    // null edge.
    throw std::invalid_argument("unknown camera model");
}

// Measurement, information, world point, vertex and kernel of one direction.
template <typename Edge>
void configure(Edge& edge, const data::keyframe* keyfrm, const unsigned int idx,
               const data::landmark* lm, transform_vertex* vtx, const float sqrt_chi_sq) {
    const cv::KeyPoint& undist_keypt = keyfrm->undist_keypoints.at(idx);
    edge.set_measurement(Eigen::Vector2d(undist_keypt.pt.x, undist_keypt.pt.y));
    // Keypoints of levels with a larger variance count less: with an inverse sigma^2 of 0.25, an
    // error of (2, 0) pixels gives a chi-square of 4 * 0.25 = 1 before the kernel.
    edge.set_information(Eigen::Matrix2d::Identity() *
                         keyfrm->inv_level_sigma_sq.at(undist_keypt.octave));
    // The edge holds its own copy of the position, so a landmark moved later does not change this
    // residual.
    edge.pos_w = lm->get_pos_in_world();
    edge.set_vertex(0, vtx);
    edge.set_robust_kernel(huber_kernel(static_cast<double>(sqrt_chi_sq)));
}

}  // namespace

two_way_reproj_edges::two_way_reproj_edges(data::keyframe* keyfrm_1, const unsigned int idx_1,
                                           data::keyframe* keyfrm_2, const unsigned int idx_2,
                                           data::landmark* lm_1, data::landmark* lm_2,
                                           transform_vertex* transform_vtx, const float sqrt_chi_sq)
    : keyfrm_1_(keyfrm_1),
      keyfrm_2_(keyfrm_2),
      idx_1_(idx_1),
      idx_2_(idx_2),
      lm_1_(lm_1),
      lm_2_(lm_2) {
    owned_edge_12_ = make_edge<base_forward_reproj_edge, perspective_forward_reproj_edge,
                               equirectangular_forward_reproj_edge>(keyfrm_1->camera);
    // Keypoint idx_1 is paired with lm_2, the landmark of the other keyframe, since S12 carries
    // points from camera 2 into camera 1.
    configure(*owned_edge_12_, keyfrm_1, idx_1, lm_2, transform_vtx, sqrt_chi_sq);
    // If building or configuring this edge throws, the forward edge is freed by its owning member.
    owned_edge_21_ = make_edge<base_backward_reproj_edge, perspective_backward_reproj_edge,
                               equirectangular_backward_reproj_edge>(keyfrm_2->camera);
    configure(*owned_edge_21_, keyfrm_2, idx_2, lm_1, transform_vtx, sqrt_chi_sq);
    edge_12_ = owned_edge_12_.get();
    edge_21_ = owned_edge_21_.get();
}

// Edges that were not taken are destroyed with the record, and the raw pointers to them end with
// it.
two_way_reproj_edges::~two_way_reproj_edges() = default;

std::unique_ptr<base_forward_reproj_edge> two_way_reproj_edges::take_forward_edge() {
    // A second call returns null. edge_12_ still holds the address, so it dangles once the new
    // owner destroys the edge.
    return std::move(owned_edge_12_);
}

std::unique_ptr<base_backward_reproj_edge> two_way_reproj_edges::take_backward_edge() {
    // As with the forward edge, null comes back once the edge has been taken.
    return std::move(owned_edge_21_);
}

}  // namespace sim3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
