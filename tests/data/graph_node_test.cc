/*
 * Tests the graph that links keyframes: weighted covisibility connections, the spanning tree of
 * parents and children, and loop edges. Weights come either from landmarks that two keyframes both
 * observe, counted by update_connections, or directly from add_connection. Each link is stored on
 * the node that was told about it, so the helpers write both ends where a test needs a symmetric
 * graph. Ties between equal weights are settled by keyframe address, so expected orders are
 * computed at run time.
 */
#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/data/graph_node.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "map_fixture.h"
#include "tests/support/frame_builder.h"

namespace kestrel {
namespace {

using data::keyframe;
using data::landmark;

class graph_node_test : public ::testing::Test {
protected:
    // Every shared landmark uses up one keypoint in each observer, so the keypoint count caps how
    // many a keyframe can take. The largest test gives its owner 20 + 16 + 15 + 3 = 54, within the
    // default 64.
    keyframe* make_keyframe(const unsigned int num_keypts = 64) {
        const auto frm = testing::build_frame(camera.get(), test::spread_keypoints(num_keypts));
        keyfrms.push_back(std::make_unique<keyframe>(frm, nullptr, nullptr));
        return keyfrms.back().get();
    }

    // A landmark observed by every keyframe of `observers`, each at its next free keypoint.
    landmark* make_shared_landmark(const std::vector<keyframe*>& observers) {
        // The list of observers must not be empty, as its first entry is passed to the landmark's
        // constructor.
        lms.push_back(
            std::make_unique<landmark>(Eigen::Vector3d(0, 0, 5), observers.front(), nullptr));
        landmark* lm = lms.back().get();
        for (const auto keyfrm : observers) {
            // A keyframe not seen before starts at keypoint 0, because the map creates missing
            // counters as zero. The reference lets the increment below update the stored counter.
            auto& next_idx = next_free_idx[keyfrm];
            // Keyframe and landmark must name each other with the same keypoint index, since the
            // link is kept on both sides.
            keyfrm->add_landmark(lm, next_idx);
            lm->add_observation(keyfrm, next_idx);
            ++next_idx;
        }
        return lm;
    }

    // Raises the number of landmarks shared by the two keyframes by num, which becomes their
    // weight once update_connections counts it.
    void share(keyframe* a, keyframe* b, const unsigned int num) {
        for (unsigned int i = 0; i < num; ++i) {
            make_shared_landmark({a, b});
        }
    }

    // Makes `child` a spanning child of `parent` on both nodes.
    static void attach(keyframe* child, keyframe* parent) {
        // Both ends are written by hand. With only one, the parent's set of children and the
        // child's parent would disagree.
        child->graph_node->set_spanning_parent(parent);
        parent->graph_node->add_spanning_child(child);
    }

    // add_connection affects just the node it is called on, so a mutual link takes two calls.
    static void connect(keyframe* a, keyframe* b, const unsigned int weight) {
        a->graph_node->add_connection(b, weight);
        b->graph_node->add_connection(a, weight);
    }

    std::unique_ptr<camera::perspective> camera = test::make_pinhole_camera();
    // The landmarks are declared after the keyframes they refer to and are therefore destroyed
    // before them.
    std::vector<std::unique_ptr<keyframe>> keyfrms;
    std::vector<std::unique_ptr<landmark>> lms;
    std::map<keyframe*, unsigned int> next_free_idx;
};

TEST_F(graph_node_test, update_connections_keeps_weights_above_15_in_order) {
    auto k1 = make_keyframe();
    auto k2 = make_keyframe();
    auto k3 = make_keyframe();
    auto k4 = make_keyframe();
    auto owner = make_keyframe();
    share(owner, k1, 20);
    share(owner, k2, 16);
    // 15 is the border case: a weight has to exceed 15 to enter the ordered list, so k3 drops out
    // while k2 with 16 stays.
    share(owner, k3, 15);
    share(owner, k4, 3);

    owner->graph_node->update_connections();

    // The weight map keeps all four neighbours, however weak. Only the ordered list is filtered.
    EXPECT_EQ(owner->graph_node->get_connected_keyframes(), (std::set<keyframe*>{k1, k2, k3, k4}));
    EXPECT_EQ(owner->graph_node->get_covisibilities(), (std::vector<keyframe*>{k1, k2}));
    EXPECT_EQ(owner->graph_node->get_weight(k3), 15u);
    EXPECT_EQ(owner->graph_node->get_weight(k4), 3u);
    EXPECT_EQ(k1->graph_node->get_weight(owner), 20u);
    EXPECT_EQ(k2->graph_node->get_weight(owner), 16u);
    // Neighbours below the limit are not told of the connection, so the graph is one-sided here:
    // the owner knows k3 with 15, but k3 knows nothing of the owner.
    EXPECT_EQ(k3->graph_node->get_weight(owner), 0u);
    EXPECT_EQ(k4->graph_node->get_weight(owner), 0u);
    // The strongest neighbour, with 20 shared landmarks, becomes the spanning parent, and the
    // child is entered on its side too.
    EXPECT_EQ(owner->graph_node->get_spanning_parent(), k1);
    EXPECT_TRUE(k1->graph_node->has_spanning_child(owner));

    // A later re-sort lists the whole weight map, by weight then address.
    owner->graph_node->update_covisibility_orders();
    EXPECT_EQ(owner->graph_node->get_covisibilities(), (std::vector<keyframe*>{k1, k2, k3, k4}));
    // Asking for more neighbours than exist returns those there are.
    EXPECT_EQ(owner->graph_node->get_top_n_covisibilities(10).size(), 4u);
    EXPECT_EQ(owner->graph_node->get_top_n_covisibilities(2), (std::vector<keyframe*>{k1, k2}));
}

TEST_F(graph_node_test, weak_connections_keep_only_the_best_with_the_highest_address) {
    auto k1 = make_keyframe();
    auto k2 = make_keyframe();
    auto k3 = make_keyframe();
    auto owner = make_keyframe();
    share(owner, k1, 10);
    share(owner, k2, 10);
    share(owner, k3, 4);

    owner->graph_node->update_connections();

    // std::less gives a total order over pointers to unrelated objects, which the built-in < does
    // not promise. k1 and k2 tie at 10, so the higher address decides.
    keyframe* best = std::max(k1, k2, std::less<keyframe*>());
    keyframe* other = best == k1 ? k2 : k1;
    EXPECT_EQ(owner->graph_node->get_covisibilities(), std::vector<keyframe*>{best});
    EXPECT_EQ(best->graph_node->get_weight(owner), 10u);
    // The loser of the tie is not told of the connection, although it shares as many landmarks.
    EXPECT_EQ(other->graph_node->get_weight(owner), 0u);
    EXPECT_EQ(owner->graph_node->get_spanning_parent(), best);
}

TEST_F(graph_node_test, update_connections_without_shared_landmarks_changes_nothing) {
    auto k1 = make_keyframe();
    auto owner = make_keyframe();
    owner->graph_node->add_connection(k1, 7);
    // The owner is the only observer, so no other keyframe can be counted.
    make_shared_landmark({owner});

    owner->graph_node->update_connections();

    // The earlier connection survives: with nothing to count, the update leaves weights, order and
    // parent as they were instead of clearing them.
    EXPECT_EQ(owner->graph_node->get_weight(k1), 7u);
    EXPECT_EQ(owner->graph_node->get_covisibilities(), std::vector<keyframe*>{k1});
    EXPECT_EQ(owner->graph_node->get_spanning_parent(), nullptr);
}

TEST_F(graph_node_test, equal_weights_are_ordered_by_descending_address) {
    auto owner = make_keyframe();
    std::vector<keyframe*> others{make_keyframe(), make_keyframe(), make_keyframe()};
    for (const auto keyfrm : others) {
        owner->graph_node->add_connection(keyfrm, 40);
    }
    // Sorted at run time because the addresses differ from run to run.
    std::sort(others.begin(), others.end(), std::greater<keyframe*>());
    EXPECT_EQ(owner->graph_node->get_covisibilities(), others);
}

TEST_F(graph_node_test, covisibilities_over_weight) {
    struct weight_case {
        std::vector<unsigned int> weights;
        unsigned int threshold;
        std::size_t expected_count;
    };
    // The threshold is inclusive: of 100, 100 and 99, two pass a threshold of 100. The empty list
    // covers an owner without connections.
    const std::vector<weight_case> cases = {
        {{150, 120, 90}, 100, 2}, {{90, 80}, 100, 0},
        {{150, 120}, 100, 2},  // every weight passes: the whole list
        {{100, 100, 99}, 100, 2}, {{}, 100, 0},
    };
    for (const auto& c : cases) {
        auto owner = make_keyframe();
        std::vector<keyframe*> others;
        for (const auto weight : c.weights) {
            others.push_back(make_keyframe());
            owner->graph_node->add_connection(others.back(), weight);
        }
        const auto result = owner->graph_node->get_covisibilities_over_weight(c.threshold);
        const auto ordered = owner->graph_node->get_covisibilities();
        ASSERT_EQ(result.size(), c.expected_count) << "threshold " << c.threshold;
        // The result has to be the leading part of the full ordered list, with the strongest
        // first.
        EXPECT_TRUE(std::equal(result.begin(), result.end(), ordered.begin()));
    }
}

TEST_F(graph_node_test, erase_all_connections_leaves_no_neighbour_listing_the_owner) {
    auto owner = make_keyframe();
    auto a = make_keyframe();
    auto b = make_keyframe();
    auto c = make_keyframe();
    connect(owner, a, 30);
    connect(owner, b, 20);
    // A link that does not involve the owner. It must survive, so that a still lists c while b is
    // left with nothing.
    connect(a, c, 5);

    owner->graph_node->erase_all_connections();

    EXPECT_TRUE(owner->graph_node->get_connected_keyframes().empty());
    EXPECT_TRUE(owner->graph_node->get_covisibilities().empty());
    EXPECT_EQ(a->graph_node->get_covisibilities(), std::vector<keyframe*>{c});
    EXPECT_TRUE(b->graph_node->get_covisibilities().empty());
}

TEST_F(graph_node_test, erased_keyframe_hands_its_children_to_the_strongest_candidates) {
    // P (being erased) has parent G and children X, Y; X is covisible with G, Y only with X.
    auto g = make_keyframe();
    auto p = make_keyframe();
    auto x = make_keyframe();
    auto y = make_keyframe();
    attach(p, g);
    attach(x, p);
    attach(y, p);
    connect(x, g, 30);
    connect(y, x, 50);
    // P is the strongest neighbour of both children, yet it must not be chosen as their new
    // parent.
    connect(p, x, 60);
    connect(p, y, 70);

    // The connections go first, which takes P out of its children's lists before new parents are
    // sought.
    p->graph_node->erase_all_connections();
    // At first only G can adopt. X is linked to G with 30 and goes there; X then becomes a
    // candidate itself, and Y, linked to X with 50 but not to G, follows under X.
    p->graph_node->recover_spanning_connections();

    EXPECT_EQ(x->graph_node->get_spanning_parent(), g);
    EXPECT_EQ(y->graph_node->get_spanning_parent(), x);
    EXPECT_EQ(g->graph_node->get_spanning_children(), std::set<keyframe*>{x});
    EXPECT_EQ(x->graph_node->get_spanning_children(), std::set<keyframe*>{y});
    EXPECT_TRUE(p->graph_node->get_spanning_children().empty());
}

TEST_F(graph_node_test, children_sharing_nothing_with_the_parent_go_to_the_parent) {
    auto g = make_keyframe();
    auto p = make_keyframe();
    auto x = make_keyframe();
    auto y = make_keyframe();
    attach(p, g);
    attach(x, p);
    attach(y, p);

    // No covisibility links exist, so no candidate matches either child and both fall back to P's
    // own parent G.
    p->graph_node->recover_spanning_connections();

    EXPECT_EQ(x->graph_node->get_spanning_parent(), g);
    EXPECT_EQ(y->graph_node->get_spanning_parent(), g);
    EXPECT_EQ(g->graph_node->get_spanning_children(), (std::set<keyframe*>{x, y}));
}

TEST_F(graph_node_test, loop_edge_pins_the_keyframe_for_good) {
    auto a = make_keyframe();
    auto b = make_keyframe();
    auto g = make_keyframe();
    attach(a, g);
    a->graph_node->add_loop_edge(b);
    // Asks for erasure after the loop edge exists. Once prepare_for_erasing has run, the keyframe
    // must still report that it will not be erased, with its loop edge in place.
    a->set_to_be_erased();

    a->prepare_for_erasing();

    EXPECT_TRUE(a->graph_node->has_loop_edge());
    EXPECT_EQ(a->graph_node->get_loop_edges(), std::set<keyframe*>{b});
    EXPECT_FALSE(a->will_be_erased());
}

TEST_F(graph_node_test, extract_intersection_repeats_per_matching_id) {
    auto a = make_keyframe();
    auto b = make_keyframe();
    auto c = make_keyframe();
    // Each matching pair adds an entry: b stands once in the first list and twice in the second,
    // so it appears twice. Callers that need unique keyframes have to remove repeats themselves.
    const auto result = data::graph_node::extract_intersection({a, b}, {b, c, b});
    EXPECT_EQ(result, (std::vector<keyframe*>{b, b}));
}

}  // namespace
}  // namespace kestrel
