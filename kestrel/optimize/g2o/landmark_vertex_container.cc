/*
 * Builds landmark vertices and remembers their raw addresses by landmark id, so that estimates can
 * be looked up after ownership has passed to the caller. A stored pointer is usable only while
 * that owner keeps the vertex alive.
 */
#include "kestrel/optimize/g2o/landmark_vertex_container.h"

#include <algorithm>
#include <stdexcept>

namespace kestrel {
namespace optimize {
namespace g2o {

landmark_vertex_container::landmark_vertex_container(const unsigned int offset,
                                                     const unsigned int num_reserve)
    : offset_(offset) {
    vtx_container_.reserve(num_reserve);
}

landmark_vertex_container::~landmark_vertex_container() = default;

std::unique_ptr<landmark_vertex> landmark_vertex_container::make_vertex(
    const unsigned int lm_id, const Eigen::Vector3d& pos_w, const bool is_constant) {
    auto vtx = std::make_unique<landmark_vertex>();
    const unsigned int vtx_id = offset_ + lm_id;
    vtx->set_id(static_cast<int>(vtx_id));
    vtx->set_estimate(pos_w);
    vtx->set_fixed(is_constant);
    vtx->set_marginalized(true);
    // Making the same landmark id twice redirects the lookup to the newer vertex.
    vtx_container_[lm_id] = vtx.get();
    // Tracks the shifted id, not the landmark id: offset 100 and landmark 5 give 105. It stays 0
    // until a vertex is made.
    max_vtx_id_ = std::max(max_vtx_id_, vtx_id);
    return vtx;
}

landmark_vertex* landmark_vertex_container::get_vertex(const unsigned int lm_id) const {
    const auto it = vtx_container_.find(lm_id);
    if (it == vtx_container_.end()) {
        throw std::out_of_range("invalid unordered_map<K, T> key");
    }
    return it->second;
}

bool landmark_vertex_container::contains(const unsigned int lm_id) const {
    return vtx_container_.count(lm_id) != 0;
}

}  // namespace g2o
}  // namespace optimize
}  // namespace kestrel
