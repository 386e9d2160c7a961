/*
 * Maintains one keyframe's links to other keyframes and keeps both ends of a link in step by
 * calling the other keyframe's node. Landmark observations are counted into a weight map, from
 * which two parallel sorted lists are derived; the strongest connection also supplies the first
 * spanning parent. When a keyframe is erased, its covisibility links are removed from its
 * neighbours and its children are handed to new parents. The mutex is not recursive and nodes call
 * each other in both directions, so a method releases its own lock before it enters another node
 * or a method that locks again.
 */
#include "kestrel/data/graph_node.h"

#include <algorithm>
#include <functional>
#include <utility>

#include <spdlog/spdlog.h>

#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"

namespace kestrel {
namespace data {

namespace {

// Connections of more shared landmarks than this are kept by `update_connections`.
constexpr unsigned int weight_thr = 15;

// (weight, address) descending.
bool heavier(const std::pair<unsigned int, keyframe*>& a,
             const std::pair<unsigned int, keyframe*>& b) {
    if (a.first != b.first) {
        return a.first > b.first;
    }
    // std::greater orders unrelated pointers totally, which the built-in > does not guarantee.
    // Equal weights therefore still have one definite order, as std::sort needs.
    return std::greater<keyframe*>()(a.second, b.second);
}

}  // namespace

graph_node::graph_node(keyframe* owner, const bool spanning_parent_is_not_set)
    : owner(owner), spanning_parent_is_not_set(spanning_parent_is_not_set) {}

// With shared counts A 20, B 15 and C 16, all three enter the weight map, but only A and C exceed
// the threshold: the ordered list becomes A, C and only these two get the reverse connection. With
// B 15 and D 9 alone, the list falls back to B.
void graph_node::update_connections() {
    const auto landmarks = owner->get_landmarks();

    // Number of landmarks shared with each other keyframe.
    std::map<keyframe*, unsigned int> keyfrm_weights;
    for (const auto lm : landmarks) {
        // Landmark slots can be null, and a landmark flagged for erasure must not add to a weight.
        if (!lm || lm->will_be_erased()) {
            continue;
        }
        for (const auto& keyfrm_and_idx : lm->get_observations()) {
            if (keyfrm_and_idx.first->id == owner->id) {
                continue;
            }
            ++keyfrm_weights[keyfrm_and_idx.first];
        }
    }
    // Nothing is shared: the earlier connections, lists and parent stay as they are. Past this
    // point there is at least one entry, so nearest_keyfrm is set by the loop below.
    if (keyfrm_weights.empty()) {
        return;
    }

    // The best keyframe (the highest address among equal maxima) and the strong connections.
    unsigned int max_weight = 0;
    keyframe* nearest_keyfrm = nullptr;
    std::vector<std::pair<unsigned int, keyframe*>> weight_keyfrm_pairs;
    weight_keyfrm_pairs.reserve(keyfrm_weights.size());
    for (const auto& keyfrm_and_weight : keyfrm_weights) {
        if (max_weight <= keyfrm_and_weight.second) {
            max_weight = keyfrm_and_weight.second;
            nearest_keyfrm = keyfrm_and_weight.first;
        }
        if (weight_thr < keyfrm_and_weight.second) {
            weight_keyfrm_pairs.emplace_back(keyfrm_and_weight.second, keyfrm_and_weight.first);
        }
    }
    if (weight_keyfrm_pairs.empty()) {
        weight_keyfrm_pairs.emplace_back(max_weight, nearest_keyfrm);
    }

    // The reverse side, taken without holding this node's mutex.
    for (const auto& weight_and_keyfrm : weight_keyfrm_pairs) {
        weight_and_keyfrm.second->graph_node->add_connection(owner, weight_and_keyfrm.first);
    }

    bool parent_is_chosen = false;
    {
        std::lock_guard<std::mutex> lock(node_mutex);
        // The fresh counts replace the whole map, so a keyframe that no longer shares a landmark
        // drops out on this side. The move must come after the loops that read the counts.
        connected_keyframes_and_weights = std::move(keyfrm_weights);
        set_ordered_lists(std::move(weight_keyfrm_pairs));
        // The flag makes the choice a one-time event: later calls refresh the connections but
        // leave the tree alone. The keyframe with id 0 is the root and gets no parent.
        if (spanning_parent_is_not_set && owner->id != 0) {
            spanning_parent = nearest_keyfrm;
            spanning_parent_is_not_set = false;
            parent_is_chosen = true;
        }
    }
    // Another node is entered only once this node's mutex is released: nodes call each other
    // in every direction, so holding one while taking another could deadlock.
    if (parent_is_chosen) {
        nearest_keyfrm->graph_node->add_spanning_child(owner);
    }
}

// Changes this side only; the caller looks after the opposite direction. An unchanged weight skips
// the sort. When something did change, the lists are rebuilt from the whole map, so connections at
// or below the threshold enter them too.
void graph_node::add_connection(keyframe* keyfrm, const unsigned int weight) {
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(node_mutex);
        const auto it = connected_keyframes_and_weights.find(keyfrm);
        if (it == connected_keyframes_and_weights.end()) {
            connected_keyframes_and_weights.emplace(keyfrm, weight);
            changed = true;
        } else if (it->second != weight) {
            it->second = weight;
            changed = true;
        }
    }
    if (changed) {
        // Called after the block has released the mutex, since the method locks it again and would
        // otherwise block on itself.
        update_covisibility_orders();
    }
}

void graph_node::erase_connection(keyframe* keyfrm) {
    bool erased = false;
    {
        std::lock_guard<std::mutex> lock(node_mutex);
        erased = connected_keyframes_and_weights.erase(keyfrm) > 0;
    }
    if (erased) {
        update_covisibility_orders();
    }
}

// Removes the owner from its neighbours first and empties its own side last. The loop runs on a
// copy because the neighbours' nodes take their own locks. A neighbour that has no entry for the
// owner ignores the call.
void graph_node::erase_all_connections() {
    std::map<keyframe*, unsigned int> keyfrm_weights;
    {
        std::lock_guard<std::mutex> lock(node_mutex);
        keyfrm_weights = connected_keyframes_and_weights;
    }
    for (const auto& keyfrm_and_weight : keyfrm_weights) {
        keyfrm_and_weight.first->graph_node->erase_connection(owner);
    }

    std::lock_guard<std::mutex> lock(node_mutex);
    connected_keyframes_and_weights.clear();
    ordered_covisibilities.clear();
    ordered_weights.clear();
}

void graph_node::update_covisibility_orders() {
    std::lock_guard<std::mutex> lock(node_mutex);
    std::vector<std::pair<unsigned int, keyframe*>> weight_keyfrm_pairs;
    weight_keyfrm_pairs.reserve(connected_keyframes_and_weights.size());
    for (const auto& keyfrm_and_weight : connected_keyframes_and_weights) {
        weight_keyfrm_pairs.emplace_back(keyfrm_and_weight.second, keyfrm_and_weight.first);
    }
    set_ordered_lists(std::move(weight_keyfrm_pairs));
}

// Index i of both lists describes the same keyframe, and the weights descend. The bisection in
// get_covisibilities_over_weight depends on both, so the lists must only be changed together.
void graph_node::set_ordered_lists(
    std::vector<std::pair<unsigned int, keyframe*>> weight_keyfrm_pairs) {
    std::sort(weight_keyfrm_pairs.begin(), weight_keyfrm_pairs.end(), heavier);
    ordered_covisibilities.clear();
    ordered_weights.clear();
    ordered_covisibilities.reserve(weight_keyfrm_pairs.size());
    ordered_weights.reserve(weight_keyfrm_pairs.size());
    for (const auto& weight_and_keyfrm : weight_keyfrm_pairs) {
        ordered_weights.push_back(weight_and_keyfrm.first);
        ordered_covisibilities.push_back(weight_and_keyfrm.second);
    }
}

// Read from the weight map, so it can include weak connections that the ordered list leaves out.
std::set<keyframe*> graph_node::get_connected_keyframes() const {
    std::lock_guard<std::mutex> lock(node_mutex);
    std::set<keyframe*> keyfrms;
    for (const auto& keyfrm_and_weight : connected_keyframes_and_weights) {
        keyfrms.insert(keyfrm_and_weight.first);
    }
    return keyfrms;
}

std::vector<keyframe*> graph_node::get_covisibilities() const {
    std::lock_guard<std::mutex> lock(node_mutex);
    return ordered_covisibilities;
}

std::vector<keyframe*> graph_node::get_top_n_covisibilities(
    const unsigned int num_covisibilities) const {
    std::lock_guard<std::mutex> lock(node_mutex);
    // With fewer entries than asked for, begin() + num_covisibilities would run past the end, so
    // the whole list is returned.
    if (ordered_covisibilities.size() < num_covisibilities) {
        return ordered_covisibilities;
    }
    return std::vector<keyframe*>(ordered_covisibilities.begin(),
                                  ordered_covisibilities.begin() + num_covisibilities);
}

// For weights 30, 20, 20, 10 and a limit of 20, the first smaller element is at index 3, so the
// first three keyframes are returned. An empty list gives an empty result.
std::vector<keyframe*> graph_node::get_covisibilities_over_weight(const unsigned int weight) const {
    std::lock_guard<std::mutex> lock(node_mutex);
    // The weights are descending: bisect for the first one below `weight`; when none is below,
    // every keyframe of the list qualifies.
    const auto first_below = std::upper_bound(
        ordered_weights.begin(), ordered_weights.end(), weight,
        [](const unsigned int thr, const unsigned int element) { return element < thr; });
    const auto num = static_cast<std::size_t>(first_below - ordered_weights.begin());
    return std::vector<keyframe*>(ordered_covisibilities.begin(),
                                  ordered_covisibilities.begin() + num);
}

// Returns 0 for a keyframe that is not connected. recover_spanning_connections relies on this when
// a connection vanishes between its two queries.
unsigned int graph_node::get_weight(keyframe* keyfrm) const {
    std::lock_guard<std::mutex> lock(node_mutex);
    const auto it = connected_keyframes_and_weights.find(keyfrm);
    return it == connected_keyframes_and_weights.end() ? 0 : it->second;
}

// Sets this side only: the parent's set of children is not touched, unlike in
// change_spanning_parent.
void graph_node::set_spanning_parent(keyframe* keyfrm) {
    std::lock_guard<std::mutex> lock(node_mutex);
    spanning_parent = keyfrm;
}

keyframe* graph_node::get_spanning_parent() const {
    std::lock_guard<std::mutex> lock(node_mutex);
    return spanning_parent;
}

void graph_node::add_spanning_child(keyframe* keyfrm) {
    std::lock_guard<std::mutex> lock(node_mutex);
    spanning_children.insert(keyfrm);
}

void graph_node::erase_spanning_child(keyframe* keyfrm) {
    std::lock_guard<std::mutex> lock(node_mutex);
    spanning_children.erase(keyfrm);
}

std::set<keyframe*> graph_node::get_spanning_children() const {
    std::lock_guard<std::mutex> lock(node_mutex);
    return spanning_children;
}

bool graph_node::has_spanning_child(keyframe* keyfrm) const {
    std::lock_guard<std::mutex> lock(node_mutex);
    return spanning_children.count(keyfrm) > 0;
}

// new_parent must not be null. The former parent's set of children is left alone;
// recover_spanning_connections clears that set itself once all children have moved.
void graph_node::change_spanning_parent(keyframe* new_parent) {
    {
        std::lock_guard<std::mutex> lock(node_mutex);
        spanning_parent = new_parent;
    }
    new_parent->graph_node->add_spanning_child(owner);
}

// Example: the parent is P, child A shares 40 landmarks with P, and child B shares 60 with A but
// is not linked to P. The first round attaches A to P, which makes A a candidate, and the second
// attaches B to A.
void graph_node::recover_spanning_connections() {
    // Works on a copy: other nodes are called without holding this node's mutex.
    keyframe* parent = nullptr;
    std::set<keyframe*> children;
    {
        std::lock_guard<std::mutex> lock(node_mutex);
        parent = spanning_parent;
        children = spanning_children;
    }
    if (!parent) {
        // Only the root has no parent, and the root is never erased.
        spdlog::warn("keyframe {}: no spanning parent to hand its children to", owner->id);
        return;
    }

    // Greedily re-attach the child with the strongest covisibility to any candidate parent; each
    // re-attached child becomes a candidate for the remaining ones.
    std::set<keyframe*> new_parent_candidates{parent};
    // Ends in every case: a round either removes one child from the set or attaches all the
    // remaining ones and breaks.
    while (!children.empty()) {
        unsigned int max_weight = 0;
        keyframe* best_child = nullptr;
        keyframe* best_parent = nullptr;
        for (const auto child : children) {
            // A child being erased is not picked and so never becomes a candidate parent. It stays
            // in the set until the fallback below attaches it to the parent.
            if (child->will_be_erased()) {
                continue;
            }
            const auto child_covisibilities = child->graph_node->get_covisibilities();
            for (const auto candidate :
                 extract_intersection(new_parent_candidates, child_covisibilities)) {
                const auto weight = child->graph_node->get_weight(candidate);
                // Strictly greater, so the first pair found wins a tie, and a weight of 0 from a
                // connection that has just gone is not chosen.
                if (max_weight < weight) {
                    max_weight = weight;
                    best_child = child;
                    best_parent = candidate;
                }
            }
        }

        if (!best_child) {
            // No child is linked to a candidate: all of them go to this node's parent.
            for (const auto child : children) {
                child->graph_node->change_spanning_parent(parent);
            }
            break;
        }
        best_child->graph_node->change_spanning_parent(best_parent);
        new_parent_candidates.insert(best_child);
        children.erase(best_child);
    }

    {
        // Only now, with every child attached elsewhere, does this node forget them. Its own
        // spanning_parent stays set, although the parent drops the owner from its children.
        std::lock_guard<std::mutex> lock(node_mutex);
        spanning_children.clear();
    }
    parent->graph_node->erase_spanning_child(owner);
}

// Records the edge on this node only; keyfrm's node is not changed. Adding the same keyframe again
// leaves the set as it is.
void graph_node::add_loop_edge(keyframe* keyfrm) {
    std::lock_guard<std::mutex> lock(node_mutex);
    loop_edges.insert(keyfrm);
    // Called under the lock, so whoever sees the edge through has_loop_edge knows that this call
    // has already returned.
    owner->set_not_to_be_erased();
}

std::set<keyframe*> graph_node::get_loop_edges() const {
    std::lock_guard<std::mutex> lock(node_mutex);
    return loop_edges;
}

bool graph_node::has_loop_edge() const {
    std::lock_guard<std::mutex> lock(node_mutex);
    return !loop_edges.empty();
}

// Matches by id with a full scan of the second list for each element of the first. The pointers
// returned come from keyfrms_1, and an empty input gives an empty result.
std::vector<keyframe*> graph_node::extract_intersection(const std::set<keyframe*>& keyfrms_1,
                                                        const std::vector<keyframe*>& keyfrms_2) {
    std::vector<keyframe*> intersection;
    for (const auto keyfrm_1 : keyfrms_1) {
        for (const auto keyfrm_2 : keyfrms_2) {
            if (keyfrm_1->id == keyfrm_2->id) {
                intersection.push_back(keyfrm_1);
            }
        }
    }
    return intersection;
}

}  // namespace data
}  // namespace kestrel
