#ifndef KESTREL_OPTIMIZE_GRAPH_OPTIMIZER_H
#define KESTREL_OPTIMIZE_GRAPH_OPTIMIZER_H

#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "kestrel/util/sim3.h"

namespace kestrel {
namespace data {
class keyframe;
class map_database;
}  // namespace data

namespace optimize {

namespace g2o {
namespace sim3 {
class shot_vertex;
}  // namespace sim3
class optimizer;
}  // namespace g2o

// World-to-camera similarities of keyframes.
using keyframe_sim3_map = std::map<data::keyframe*, util::sim3>;
// The keyframes that a loop correction newly connects to each keyframe.
using keyframe_connections = std::map<data::keyframe*, std::set<data::keyframe*>>;

// Spreads a loop correction over the whole map by optimising the pose graph of keyframe
// similarities S_iw: each edge holds the relative similarity S_ji = S_jw S_wi measured before the
// optimisation and costs log(S_ji S_iw S_jw^-1) (unit information). The edges are the new loop
// connections, the spanning tree, the loop edges and the covisibilities of weight at least 100;
// the loop keyframe is held fixed. Afterwards every keyframe takes its optimised pose (the
// translation divided by the scale) and every landmark moves with the keyframe it belongs to.
class graph_optimizer {
public:
    // With `fix_scale` every vertex keeps the scale of its starting similarity.
    graph_optimizer(data::map_database* map_db, bool fix_scale);
    virtual ~graph_optimizer();

    // `non_corrected_sim3s` and `pre_corrected_sim3s` hold the neighbourhood of the current
    // keyframe before and after its loop correction; `loop_connections` the connections the
    // correction made.
    void optimize(data::keyframe* loop_keyfrm, data::keyframe* curr_keyfrm,
                  const keyframe_sim3_map& non_corrected_sim3s,
                  const keyframe_sim3_map& pre_corrected_sim3s,
                  const keyframe_connections& loop_connections) const;

    // Minimum covisibility weight of an edge.
    static constexpr unsigned int min_weight = 100;

private:
    // The graph of one call: vertices indexed by keyframe id (null where none was made) and the
    // (smaller id, larger id) pairs already joined by an edge.
    struct pose_graph {
        std::unique_ptr<g2o::optimizer> optimizer;
        std::vector<g2o::sim3::shot_vertex*> vertices;
        std::set<std::pair<unsigned int, unsigned int>> inserted_edge_pairs;
    };

    // Adds the edge with measurement sim3_21 from vertex id_1 to vertex id_2; an id without a
    // vertex (an erased keyframe) adds nothing.
    static void add_similarity_edge(pose_graph& graph, unsigned int id_1, unsigned int id_2,
                                    const util::sim3& sim3_21);

    data::map_database* const map_db_;
    const bool fix_scale_;
};

}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_GRAPH_OPTIMIZER_H
