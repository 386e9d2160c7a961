#ifndef KESTREL_FEATURE_QUADTREE_NODE_H
#define KESTREL_FEATURE_QUADTREE_NODE_H

#include <array>
#include <list>
#include <vector>

#include <opencv2/core.hpp>

namespace kestrel {
namespace feature {

// One cell of the quadtree that spreads keypoints evenly over a pyramid level: the keypoints
// inside the half-open box [top_left, bottom_right), split into four quadrants until each
// holds one keypoint or the wanted number of cells is reached.
struct quadtree_node {
    quadtree_node() = default;

    // The four quadrants in the order top-left, top-right, bottom-left, bottom-right. The middle
    // is top_left + (ceil(width / 2), ceil(height / 2)); a keypoint goes to the quadrant
    // 2 * (y >= middle.y) + (x >= middle.x), keeping this node's order.
    std::array<quadtree_node, 4> split() const;

    std::vector<cv::KeyPoint> keypoints;
    cv::Point2i top_left{0, 0};
    cv::Point2i bottom_right{0, 0};
    // The node's own place in the node list, so that it can be removed from it.
    std::list<quadtree_node>::iterator position{};
    bool is_leaf = false;
};

}  // namespace feature
}  // namespace kestrel

#endif  // KESTREL_FEATURE_QUADTREE_NODE_H
