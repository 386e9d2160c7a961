/*
 * Builds a pose graph from the map, optimises it and carries the result over to keyframes and
 * landmarks. The starting similarities in sims_iw serve three times: as vertex estimates, as the
 * source of edge measurements, and at the end as the old frames from which landmarks are moved.
 * New loop connections are measured between corrected similarities, the remaining edges between
 * uncorrected ones where these are given; the disagreement between the two is what the solver
 * spreads over the graph. The map's update lock is taken after the solver has finished, just for
 * the writing.
 */
#include "kestrel/optimize/graph_optimizer.h"

#include <algorithm>
#include <mutex>

#include "kestrel/data/graph_node.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/data/map_database.h"
#include "kestrel/optimize/g2o/core/sparse_optimizer.h"
#include "kestrel/optimize/g2o/sim3/graph_opt_edge.h"
#include "kestrel/optimize/g2o/sim3/shot_vertex.h"
#include "kestrel/util/converter.h"

namespace kestrel {
namespace optimize {

namespace {

// No force-stop flag is given to this optimiser, so a caller cannot cut these iterations short.
constexpr unsigned int num_iter = 50;

using sim3_list = std::vector<util::sim3, Eigen::aligned_allocator<util::sim3>>;

// The similarity of the keyframe in `sims` when it is there, otherwise `fallback`.
const util::sim3& find_or(const keyframe_sim3_map& sims, data::keyframe* keyfrm,
                          const util::sim3& fallback) {
    // The result refers into the map or to the fallback itself, so both must outlive its use;
    // callers pass elements of sims_iw, which is not resized after its creation.
    const auto it = sims.find(keyfrm);
    return it != sims.end() ? it->second : fallback;
}

}  // namespace

graph_optimizer::graph_optimizer(data::map_database* map_db, const bool fix_scale)
    : map_db_(map_db), fix_scale_(fix_scale) {}

graph_optimizer::~graph_optimizer() = default;

void graph_optimizer::add_similarity_edge(pose_graph& graph, const unsigned int id_1,
                                          const unsigned int id_2, const util::sim3& sim3_21) {
    g2o::sim3::shot_vertex* vtx_1 = graph.vertices.at(id_1);
    g2o::sim3::shot_vertex* vtx_2 = graph.vertices.at(id_2);
    // Edges may be requested for keyframes that step 2 skipped; this test drops them, so callers
    // need not check. An id above the largest keyframe id makes at() throw instead.
    if (!vtx_1 || !vtx_2) {
        return;
    }
    auto edge = std::make_unique<g2o::sim3::graph_opt_edge>();
    edge->set_vertex(0, vtx_1);
    edge->set_vertex(1, vtx_2);
    edge->set_measurement(sim3_21);
    edge->set_information(g2o::sim3::graph_opt_edge::information_type::Identity());
    graph.optimizer->add_edge(std::move(edge));
    // Ordering the ids makes the pair independent of direction: an edge from 12 to 7 is stored as
    // (7, 12). Only step 4.4 consults the set, so a tree edge may still join a pair that a loop
    // connection has joined.
    graph.inserted_edge_pairs.insert(std::make_pair(std::min(id_1, id_2), std::max(id_1, id_2)));
}

void graph_optimizer::optimize(data::keyframe* loop_keyfrm, data::keyframe* curr_keyfrm,
                               const keyframe_sim3_map& non_corrected_sim3s,
                               const keyframe_sim3_map& pre_corrected_sim3s,
                               const keyframe_connections& loop_connections) const {
    // 1. The graph and the map's objects.
    pose_graph graph;
    graph.optimizer = std::make_unique<g2o::sparse_optimizer>();
    const std::vector<data::keyframe*> all_keyfrms = map_db_->get_all_keyframes();
    const std::vector<data::landmark*> all_lms = map_db_->get_all_landmarks();
    const unsigned int max_keyfrm_id = map_db_->get_max_keyframe_id();
    // Identity where no keyframe starts, so that a landmark referring there stays in place.
    sim3_list sims_iw(max_keyfrm_id + 1);
    graph.vertices.assign(max_keyfrm_id + 1, nullptr);

    // 2. One vertex per keyframe that is not being erased, from its corrected similarity when
    // it has one.
    for (data::keyframe* keyfrm : all_keyfrms) {
        if (keyfrm->will_be_erased()) {
            continue;
        }
        const unsigned int id = keyfrm->id;
        const auto corrected = pre_corrected_sim3s.find(keyfrm);
        const util::sim3 sim3_iw =
            corrected != pre_corrected_sim3s.end()
                ? corrected->second
                : util::sim3(keyfrm->get_rotation(), keyfrm->get_translation(), 1.0);
        // Kept as a copy because the solver changes the vertex's estimate, while step 6 still
        // needs the starting value.
        sims_iw.at(id) = sim3_iw;
        auto vtx = std::make_unique<g2o::sim3::shot_vertex>();
        vtx->set_estimate(sim3_iw);
        vtx->set_id(static_cast<int>(id));
        // Edges constrain only relative similarities, so without a fixed vertex the whole graph
        // could shift, turn or scale together at no cost.
        vtx->set_fixed(id == loop_keyfrm->id);
        vtx->fix_scale = fix_scale_;
        // The optimiser takes over the vertex; the stored raw pointer is valid as long as
        // graph.optimizer lives.
        graph.vertices.at(id) = graph.optimizer->add_vertex(std::move(vtx));
    }

    // 3. The new loop connections: the loop itself always, the others when strongly covisible.
    for (const auto& keyfrm_and_connections : loop_connections) {
        data::keyframe* keyfrm = keyfrm_and_connections.first;
        const unsigned int id_1 = keyfrm->id;
        const util::sim3 sim3_wi = sims_iw.at(id_1).inverse();
        for (data::keyframe* connected : keyfrm_and_connections.second) {
            const unsigned int id_2 = connected->id;
            const bool is_loop = id_1 == curr_keyfrm->id && id_2 == loop_keyfrm->id;
            // A weight of 99 is dropped and 100 is kept. The exemption holds in one direction,
            // from the current keyframe to the loop keyframe.
            if (!is_loop && keyfrm->graph_node->get_weight(connected) < min_weight) {
                continue;
            }
            // Measured between the vertices' own starting estimates, so these edges begin with
            // zero error and resist any change to the corrected arrangement.
            add_similarity_edge(graph, id_1, id_2, sims_iw.at(id_2) * sim3_wi);
        }
    }

    // 4. The essential graph, with the relative similarities from before the correction.
    for (data::keyframe* keyfrm : all_keyfrms) {
        const unsigned int id_1 = keyfrm->id;
        // Taking the uncorrected similarity for both ends keeps the relative pose from before the
        // correction. Where a vertex started from a corrected one, the edge begins with an error,
        // and this pulls its neighbours along.
        const util::sim3 sim3_wi = find_or(non_corrected_sim3s, keyfrm, sims_iw.at(id_1)).inverse();
        const auto add_edge_to = [&](data::keyframe* other) {
            const unsigned int id_2 = other->id;
            const util::sim3& sim3_jw = find_or(non_corrected_sim3s, other, sims_iw.at(id_2));
            add_similarity_edge(graph, id_1, id_2, sim3_jw * sim3_wi);
        };

        // 4.2 The spanning tree, from the child; a keyframe whose parent is newer adds nothing.
        data::keyframe* parent = keyfrm->graph_node->get_spanning_parent();
        if (parent) {
            if (id_1 <= parent->id) {
                continue;
            }
            add_edge_to(parent);
        }

        // 4.3 Loop edges, from the newer keyframe.
        const std::set<data::keyframe*> loop_edges = keyfrm->graph_node->get_loop_edges();
        for (data::keyframe* loop_edge : loop_edges) {
            // If keyframes 30 and 5 list each other, the edge is added at 30 and skipped at 5.
            if (loop_edge->id < id_1) {
                add_edge_to(loop_edge);
            }
        }

        // 4.4 Strong covisibilities not joined yet, from the newer keyframe.
        if (!parent) {
            // The covisibility filter below reads parent->id, so a keyframe without a parent stops
            // here.
            continue;
        }
        for (data::keyframe* covisibility :
             keyfrm->graph_node->get_covisibilities_over_weight(min_weight)) {
            // The null test must come first, as the other tests use the pointer. The id test lets
            // a pair through from its newer end only, which also puts the smaller id first in the
            // pair looked up.
            if (!covisibility || covisibility->id == parent->id ||
                keyfrm->graph_node->has_spanning_child(covisibility) ||
                loop_edges.count(covisibility) != 0 || covisibility->will_be_erased() ||
                id_1 <= covisibility->id ||
                graph.inserted_edge_pairs.count(std::make_pair(covisibility->id, id_1)) != 0) {
                continue;
            }
            add_edge_to(covisibility);
        }
    }

    // 5. The optimisation.
    graph.optimizer->initialize_optimization();
    graph.optimizer->optimize(num_iter);

    // 6. Poses and landmark positions, all at once for the other threads.
    std::lock_guard<std::mutex> lock(data::map_database::map_update_mutex);

    // Entries without a vertex keep the same default as in sims_iw, so the two maps cancel for a
    // landmark that refers to one.
    sim3_list corrected_sims_wi(max_keyfrm_id + 1);
    for (data::keyframe* keyfrm : all_keyfrms) {
        const unsigned int id = keyfrm->id;
        const g2o::sim3::shot_vertex* vtx = graph.vertices.at(id);
        if (!vtx) {
            continue;
        }
        const util::sim3& sim3_iw = vtx->estimate();
        const float scale = static_cast<float>(sim3_iw.scale());
        // A camera pose has no scale, and dividing the translation by it leaves the projection
        // unchanged: scale 2 with translation (4, 0, 2) becomes (2, 0, 1).
        keyfrm->set_cam_pose(
            util::to_pose_matrix(sim3_iw.rotation().toRotationMatrix(),
                                 sim3_iw.translation() / static_cast<double>(scale)));
        corrected_sims_wi.at(id) = sim3_iw.inverse();
    }

    for (data::landmark* lm : all_lms) {
        if (lm->will_be_erased()) {
            continue;
        }
        // A landmark moved by this correction follows the keyframe that moved it.
        unsigned int ref_id;
        if (lm->loop_fusion_keyframe_id == curr_keyfrm->id) {
            ref_id = lm->loop_fusion_ref_keyframe_id;
        } else {
            const data::keyframe* ref_keyfrm = lm->get_ref_keyframe();
            if (!ref_keyfrm) {
                continue;
            }
            ref_id = ref_keyfrm->id;
        }
        // The reference keyframe may be newer than the id range read in step 1; at() would throw
        // for it, so the landmark stays where it is.
        if (max_keyfrm_id < ref_id) {
            continue;
        }
        const Eigen::Vector3d pos_w = lm->get_pos_in_world();
        // Goes into the camera frame by the old similarity and back out by the optimised one.
        // Without rotation, an old translation (0, 0, 1) at scale 1 takes (0, 0, 5) to (0, 0, 6);
        // a new translation (0, 0, 2) at scale 2 brings it back to (0, 0, 2).
        lm->set_pos_in_world(corrected_sims_wi.at(ref_id).map(sims_iw.at(ref_id).map(pos_w)));
        // All poses were set in the loop above, so the refresh sees the final ones.
        lm->update_normal_and_depth();
    }
}

}  // namespace optimize
}  // namespace kestrel
