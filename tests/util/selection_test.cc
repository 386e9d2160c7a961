/*
 * Checks two ways to pick elements from a vector, by one flag per element and by a list of
 * indices, with std::out_of_range for input that does not fit.
 */
#include "kestrel/util/selection.h"

#include <stdexcept>

#include <gtest/gtest.h>
#include <opencv2/core/types.hpp>

namespace kestrel {
namespace util {
namespace {

TEST(Selection, KeepFlagged) {
    EXPECT_EQ(keep_flagged({4, 5, 6, 7}, {true, false, false, true}),
              (std::vector<unsigned int>{4, 7}));
    // Two values with one flag: the lengths must match.
    EXPECT_THROW(keep_flagged({4, 5}, {true}), std::out_of_range);
}

TEST(Selection, GatherByIndices) {
    const std::vector<cv::KeyPoint> keypts = {cv::KeyPoint(0, 0, 1), cv::KeyPoint(1, 0, 1),
                                              cv::KeyPoint(2, 0, 1)};
    // The result follows the index list, so order is free and an index may repeat.
    const auto gathered = gather_by_indices(keypts, {2, 0, 2});
    ASSERT_EQ(gathered.size(), 3u);
    EXPECT_EQ(gathered[0].pt.x, 2.0f);
    EXPECT_EQ(gathered[1].pt.x, 0.0f);
    EXPECT_EQ(gathered[2].pt.x, 2.0f);
    EXPECT_THROW(gather_by_indices(keypts, {3}), std::out_of_range);
}

}  // namespace
}  // namespace util
}  // namespace kestrel
