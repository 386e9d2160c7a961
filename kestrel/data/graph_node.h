#ifndef KESTREL_DATA_GRAPH_NODE_H
#define KESTREL_DATA_GRAPH_NODE_H

#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace kestrel {
namespace data {

class keyframe;

// A keyframe's place in the three keyframe graphs: covisibility (number of shared landmarks per
// other keyframe, plus the keyframes sorted by (weight, address) descending), the spanning tree
// (one parent, ordered children; the origin keyframe is the root) and the loop edges.
// Every operation locks `node_mutex`; nested locks only go from this node to another's node.
class graph_node {
public:
    // `spanning_parent_is_not_set` is true for keyframes built from a frame (the first
    // `update_connections` chooses the parent) and false for keyframes restored from a map file.
    graph_node(keyframe* owner, bool spanning_parent_is_not_set);
    ~graph_node() = default;

    graph_node(const graph_node&) = delete;
    graph_node& operator=(const graph_node&) = delete;

    // Covisibility.
    // Recounts the landmarks shared with other keyframes, keeps the strong connections (weight
    // above 15, or else the single best) in the ordered lists, adds the reverse connections on
    // those keyframes and, once, makes the best keyframe the spanning parent.
    void update_connections();
    void add_connection(keyframe* keyfrm, unsigned int weight);
    void erase_connection(keyframe* keyfrm);
    void erase_all_connections();
    // Rebuilds the ordered lists from the whole weight map.
    void update_covisibility_orders();
    std::set<keyframe*> get_connected_keyframes() const;
    std::vector<keyframe*> get_covisibilities() const;
    std::vector<keyframe*> get_top_n_covisibilities(unsigned int num_covisibilities) const;
    // The leading keyframes of the ordered list whose weight is at least `weight` (the whole
    // list when every weight passes).
    std::vector<keyframe*> get_covisibilities_over_weight(unsigned int weight) const;
    unsigned int get_weight(keyframe* keyfrm) const;

    // Spanning tree.
    void set_spanning_parent(keyframe* keyfrm);
    keyframe* get_spanning_parent() const;
    void add_spanning_child(keyframe* keyfrm);
    void erase_spanning_child(keyframe* keyfrm);
    std::set<keyframe*> get_spanning_children() const;
    bool has_spanning_child(keyframe* keyfrm) const;
    // Hands the children of the owner (which is being erased) to new parents among its parent and
    // its re-attached children, strongest covisibility first, then leaves the owner's parent.
    void recover_spanning_connections();

    // Loop edges; adding one pins the owner against erasure for good.
    void add_loop_edge(keyframe* keyfrm);
    std::set<keyframe*> get_loop_edges() const;
    bool has_loop_edge() const;

    // For each keyframe of `keyfrms_1` (in set order), one copy per element of `keyfrms_2` with
    // the same id.
    static std::vector<keyframe*> extract_intersection(const std::set<keyframe*>& keyfrms_1,
                                                       const std::vector<keyframe*>& keyfrms_2);

    keyframe* const owner;

private:
    // Sets this node's parent and enters the owner among the parent's children, holding this
    // node's mutex while the parent's is taken.
    void change_spanning_parent(keyframe* new_parent);

    // Sets the ordered lists from (weight, keyframe) pairs, sorted by (weight, address) descending.
    // Requires `node_mutex`.
    void set_ordered_lists(std::vector<std::pair<unsigned int, keyframe*>> weight_keyfrm_pairs);

    std::map<keyframe*, unsigned int> connected_keyframes_and_weights;
    std::vector<keyframe*> ordered_covisibilities;
    std::vector<unsigned int> ordered_weights;
    keyframe* spanning_parent = nullptr;
    std::set<keyframe*> spanning_children;
    bool spanning_parent_is_not_set;
    std::set<keyframe*> loop_edges;
    mutable std::mutex node_mutex;
};

}  // namespace data
}  // namespace kestrel

#endif  // KESTREL_DATA_GRAPH_NODE_H
