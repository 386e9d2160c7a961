/*
 * Numbers and registers the pose vertices of an optimisation problem. make_vertex gives ownership
 * to the caller and keeps just a raw pointer in the map that get_vertex and contains search, so a
 * looked-up pointer is usable only while the new owner keeps the vertex alive.
 */
#include "kestrel/optimize/g2o/se3/shot_vertex_container.h"

#include <algorithm>
#include <stdexcept>

#include "kestrel/util/converter.h"

namespace kestrel {
namespace optimize {
namespace g2o {
namespace se3 {

shot_vertex_container::shot_vertex_container(const unsigned int offset,
                                             const unsigned int num_reserve)
    : offset_(offset) {
    vtx_container_.reserve(num_reserve);
}

shot_vertex_container::~shot_vertex_container() = default;

std::unique_ptr<shot_vertex> shot_vertex_container::make_vertex(const unsigned int keyfrm_id,
                                                                const Eigen::Matrix4d& cam_pose_cw,
                                                                const bool is_constant) {
    auto vtx = std::make_unique<shot_vertex>();
    // With offset 100, keyframe 7 gets vertex id 107, while its map key stays 7.
    const unsigned int vtx_id = offset_ + keyfrm_id;
    vtx->set_id(static_cast<int>(vtx_id));
    vtx->set_estimate(util::matrix_to_se3(cam_pose_cw));
    vtx->set_fixed(is_constant);
    // A second call for the same keyframe replaces the earlier pointer.
    vtx_container_[keyfrm_id] = vtx.get();
    // The maximum starts at 0, so 0 is also what an empty container reports.
    max_vtx_id_ = std::max(max_vtx_id_, vtx_id);
    return vtx;
}

shot_vertex* shot_vertex_container::get_vertex(const unsigned int keyfrm_id) const {
    const auto it = vtx_container_.find(keyfrm_id);
    if (it == vtx_container_.end()) {
        throw std::out_of_range("invalid unordered_map<K, T> key");
    }
    return it->second;
}

bool shot_vertex_container::contains(const unsigned int keyfrm_id) const {
    return vtx_container_.count(keyfrm_id) != 0;
}

}  // namespace se3
}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
