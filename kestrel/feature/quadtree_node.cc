/*
 * Splits a cell into four children that tile its box and receive copies of its keypoints; the
 * parent stays unchanged, and the caller has to set each child's `position` once it is in a list.
 */
#include "kestrel/feature/quadtree_node.h"

#include <cmath>

namespace kestrel {
namespace feature {

std::array<quadtree_node, 4> quadtree_node::split() const {
    // Rounding up gives the odd pixel to the left and upper children: a width of 5 splits into 3
    // and 2, a width of 1 into 1 and 0.
    const int half_x =
        static_cast<int>(std::ceil(static_cast<float>(bottom_right.x - top_left.x) / 2.0f));
    const int half_y =
        static_cast<int>(std::ceil(static_cast<float>(bottom_right.y - top_left.y) / 2.0f));
    const cv::Point2i middle{top_left.x + half_x, top_left.y + half_y};

    std::array<quadtree_node, 4> children;
    children[0].top_left = top_left;
    children[0].bottom_right = middle;
    children[1].top_left = cv::Point2i{middle.x, top_left.y};
    children[1].bottom_right = cv::Point2i{bottom_right.x, middle.y};
    children[2].top_left = cv::Point2i{top_left.x, middle.y};
    children[2].bottom_right = cv::Point2i{middle.x, bottom_right.y};
    children[3].top_left = middle;
    children[3].bottom_right = bottom_right;

    for (auto& child : children) {
        child.keypoints.reserve(keypoints.size());
    }
    for (const auto& keypoint : keypoints) {
        const bool lower = keypoint.pt.y >= static_cast<float>(middle.y);
        const bool right = keypoint.pt.x >= static_cast<float>(middle.x);
        children[2 * lower + right].keypoints.push_back(keypoint);
    }
    for (auto& child : children) {
        // An empty child is not a leaf either.
        child.is_leaf = child.keypoints.size() == 1;
    }
    return children;
}

}  // namespace feature
}  // namespace kestrel
