#include <iterator>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "kestrel/feature/quadtree_node.h"
#include "tests/feature/open_orb_extractor.h"

namespace kestrel {
namespace feature {
namespace {

cv::KeyPoint corner(const float x, const float y, const float response) {
    return cv::KeyPoint(x, y, 7.0f, -1.0f, response);
}

TEST(QuadtreeNode, SplitsIntoFourQuadrantsKeepingTheOrder) {
    quadtree_node node;
    node.top_left = {10, 20};
    node.bottom_right = {15, 24};  // 5 wide: the left half gets 3 columns
    node.keypoints = {corner(14, 23, 1), corner(10, 20, 2), corner(13, 21, 3),
                      corner(12, 22, 4), corner(11, 23, 5), corner(13, 20, 6)};
    const auto children = node.split();

    const std::vector<std::pair<cv::Point2i, cv::Point2i>> boxes = {
        {{10, 20}, {13, 22}}, {{13, 20}, {15, 22}}, {{10, 22}, {13, 24}}, {{13, 22}, {15, 24}}};
    const std::vector<std::vector<float>> responses = {{2}, {3, 6}, {4, 5}, {1}};
    for (std::size_t c = 0; c < 4; ++c) {
        EXPECT_EQ(children.at(c).top_left, boxes.at(c).first) << c;
        EXPECT_EQ(children.at(c).bottom_right, boxes.at(c).second) << c;
        std::vector<float> got;
        for (const auto& keypoint : children.at(c).keypoints) {
            got.push_back(keypoint.response);
        }
        EXPECT_EQ(got, responses.at(c)) << c;
        EXPECT_EQ(children.at(c).is_leaf, got.size() == 1) << c;
    }
}

struct node_layout {
    unsigned int max_x;
    unsigned int max_y;
    std::vector<std::pair<cv::Point2i, cv::Point2i>> boxes;
};

// Initial nodes follow the aspect ratio: one row of columns when wide, one column of rows
// otherwise; empty nodes are dropped and a node with a single keypoint is a leaf.
TEST(OrbDistribution, InitialNodesFollowTheAspectRatio) {
    open_orb_extractor extractor{orb_params{}};
    const std::vector<node_layout> layouts = {
        {19 + 180, 19 + 100, {{{0, 0}, {90, 100}}, {{90, 0}, {180, 100}}}},  // 1.8
        {19 + 60, 19 + 100, {{{0, 0}, {60, 50}}, {{0, 50}, {60, 100}}}},     // 0.6
        {19 + 140, 19 + 100, {{{0, 0}, {140, 100}}}},                        // 1.4
        {19 + 602, 19 + 442, {{{0, 0}, {602, 442}}}},                        // level 0 of 640 x 480
    };
    for (const auto& layout : layouts) {
        const float w = static_cast<float>(layout.max_x - 19);
        const float h = static_cast<float>(layout.max_y - 19);
        // One keypoint near the top-left and two near the bottom-right corner.
        const std::vector<cv::KeyPoint> keypoints = {corner(1, 1, 1), corner(w - 2, h - 2, 2),
                                                     corner(w - 3, h - 3, 3)};
        const auto nodes =
            extractor.make_initial_nodes(keypoints, 19, layout.max_x, 19, layout.max_y);
        ASSERT_EQ(nodes.size(), layout.boxes.size()) << layout.max_x;
        std::size_t total = 0;
        auto box = layout.boxes.begin();
        for (auto node = nodes.begin(); node != nodes.end(); ++node, ++box) {
            EXPECT_EQ(node->top_left, box->first);
            EXPECT_EQ(node->bottom_right, box->second);
            EXPECT_EQ(node->position, node);
            EXPECT_EQ(node->is_leaf, node->keypoints.size() == 1);
            total += node->keypoints.size();
        }
        EXPECT_EQ(total, keypoints.size());
    }
    EXPECT_TRUE(extractor.make_initial_nodes({corner(1, 1, 1)}, 19, 19, 19, 100).empty());
    EXPECT_TRUE(extractor.make_initial_nodes({}, 19, 200, 19, 100).empty());
}

std::vector<cv::KeyPoint> random_corners(const int count, const int width, const int height,
                                         std::mt19937& engine) {
    std::set<std::pair<int, int>> taken;
    std::uniform_int_distribution<int> x(0, width - 1);
    std::uniform_int_distribution<int> y(0, height - 1);
    std::uniform_real_distribution<float> response(1.0f, 100.0f);
    std::vector<cv::KeyPoint> keypoints;
    while (static_cast<int>(keypoints.size()) < count) {
        const int px = x(engine);
        const int py = y(engine);
        if (taken.insert({px, py}).second) {
            keypoints.push_back(
                corner(static_cast<float>(px), static_cast<float>(py), response(engine)));
        }
    }
    return keypoints;
}

TEST(OrbDistribution, KeepsAtLeastTheWantedCountSpreadOverTheRegion) {
    open_orb_extractor extractor{orb_params{}};
    std::mt19937 engine(3);
    const auto candidates = random_corners(3000, 602, 442, engine);
    for (const unsigned int wanted : {1u, 10u, 122u, 434u, 1000u}) {
        const auto kept = extractor.distribute_keypoints(candidates, 19, 621, 19, 461, wanted);
        EXPECT_GE(kept.size(), wanted);
        EXPECT_LT(kept.size(), wanted + wanted / 2 + 4);
        std::set<std::pair<float, float>> distinct;
        for (const auto& keypoint : kept) {
            distinct.insert({keypoint.pt.x, keypoint.pt.y});
        }
        EXPECT_EQ(distinct.size(), kept.size());
    }
    // Same input, same output.
    const auto once = extractor.distribute_keypoints(candidates, 19, 621, 19, 461, 434);
    const auto again = extractor.distribute_keypoints(candidates, 19, 621, 19, 461, 434);
    ASSERT_EQ(once.size(), again.size());
    for (std::size_t k = 0; k < once.size(); ++k) {
        EXPECT_EQ(once.at(k).pt, again.at(k).pt);
    }
}

// The kept keypoints and their order, worked out by hand on a 64 x 64 region (one initial node):
// the first pass splits it at 32 and puts the children at the front of the list in reverse
// order (bottom-right first). With 3 wanted, its four nodes suffice. With 5 wanted, four nodes
// and the two crowded ones (3 and 2 keypoints) exceed it, so the final pass splits the most
// crowded first, at 16, and stops at six nodes; each node then gives its strongest keypoint.
TEST(OrbDistribution, KeepsTheStrongestOfEachQuadtreeNodeInListOrder) {
    open_orb_extractor extractor{orb_params{}};
    struct distribution_case {
        std::vector<cv::KeyPoint> candidates;
        unsigned int wanted;
        std::vector<cv::Point2f> kept;
    };
    const std::vector<distribution_case> cases = {
        {{corner(5, 5, 1), corner(10, 8, 5), corner(40, 10, 3), corner(50, 50, 2),
          corner(20, 40, 4)},
         3,
         {{50, 50}, {20, 40}, {40, 10}, {10, 8}}},
        {{corner(2, 2, 1), corner(20, 3, 2), corner(4, 20, 3), corner(40, 5, 7), corner(60, 20, 6),
          corner(10, 50, 4), corner(50, 50, 5)},
         5,
         {{4, 20}, {20, 3}, {2, 2}, {50, 50}, {10, 50}, {40, 5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wanted);
        const auto kept = extractor.distribute_keypoints(c.candidates, 19, 83, 19, 83, c.wanted);
        std::vector<cv::Point2f> positions;
        for (const auto& keypoint : kept) {
            positions.push_back(keypoint.pt);
        }
        EXPECT_EQ(positions, c.kept);
    }
}

// With fewer candidates than wanted every separable candidate is kept; candidates that cannot be
// separated (the same position) yield only the strongest, the first of equals.
TEST(OrbDistribution, FewerCandidatesThanWanted) {
    open_orb_extractor extractor{orb_params{}};
    std::mt19937 engine(4);
    const auto candidates = random_corners(50, 300, 200, engine);
    EXPECT_EQ(extractor.distribute_keypoints(candidates, 19, 319, 19, 219, 200).size(), 50u);

    std::vector<cv::KeyPoint> stacked = {corner(40, 40, 5), corner(40, 40, 9), corner(40, 40, 9),
                                         corner(200, 150, 1), corner(200, 150, 1)};
    stacked.at(2).angle = 123.0f;  // marks the later of the two strongest
    stacked.at(4).angle = 45.0f;
    const auto kept = extractor.distribute_keypoints(stacked, 19, 319, 19, 219, 100);
    ASSERT_EQ(kept.size(), 2u);
    for (const auto& keypoint : kept) {
        if (keypoint.pt.x == 40.0f) {
            EXPECT_EQ(keypoint.response, 9.0f);
            EXPECT_EQ(keypoint.angle, -1.0f);
        } else {
            EXPECT_EQ(keypoint.angle, -1.0f);
        }
    }
}

}  // namespace
}  // namespace feature
}  // namespace kestrel
