#include <stdexcept>

#include <gtest/gtest.h>

#include "kestrel/match/base.h"
#include "kestrel/match/rotation_histogram.h"

namespace kestrel {
namespace {

TEST(descriptor_distance, counts_differing_bits) {
    cv::Mat desc(3, 33, CV_8U, cv::Scalar(0));
    desc.row(0).setTo(0xA5);
    desc.row(1).setTo(0xA5);
    desc.row(2).setTo(0x5A);
    // Rows of 33 bytes start off 4-byte alignment; only the first 32 bytes count.
    desc.at<unsigned char>(1, 32) = 0xFF;
    EXPECT_EQ(match::descriptor_distance(desc.row(0), desc.row(1)), 0u);
    EXPECT_EQ(match::descriptor_distance(desc.row(0), desc.row(2)), 256u);
    desc.at<unsigned char>(2, 0) = 0xA4;
    EXPECT_EQ(match::descriptor_distance(desc.row(0), desc.row(2)), 249u);
}

TEST(rotation_histogram, bins_of_rotations) {
    // Bin = rint(rotation x float(1 / 30)) after wrapping into [0, 360); halves round to even,
    // but 75 x 0.033333335 lies just above 2.5 in float.
    const struct {
        float rot;
        unsigned int bin;
    } cases[] = {{-10.0f, 12}, {15.0f, 0}, {45.0f, 2}, {359.9f, 12}, {0.0f, 0},
                 {360.0f, 0},  {75.0f, 3}, {44.9f, 1}, {-345.0f, 0}};
    for (const auto& c : cases) {
        match::rotation_histogram histogram(30, 3);
        histogram.add(c.rot, 7);
        ASSERT_EQ(histogram.get_bins().size(), 30u);
        EXPECT_EQ(histogram.get_bins()[c.bin], std::vector<unsigned int>{7}) << c.rot;
    }
    match::rotation_histogram histogram(30, 3);
    EXPECT_THROW(histogram.add(-400.0f, 0), std::out_of_range);
    EXPECT_THROW(histogram.add(NAN, 0), std::out_of_range);
}

TEST(rotation_histogram, keeps_the_three_fullest_bins) {
    match::rotation_histogram histogram(30, 3);
    unsigned int idx = 0;
    const auto fill = [&](const unsigned int bin, const unsigned int count) {
        for (unsigned int i = 0; i < count; ++i) {
            histogram.add(30.0f * static_cast<float>(bin), idx++);
        }
    };
    fill(1, 9);
    fill(4, 5);
    fill(2, 8);
    // At most three bins filled: nothing is inconsistent.
    EXPECT_TRUE(histogram.get_inconsistent_matches().empty());
    fill(7, 5);
    const auto by_size = histogram.get_bins_by_size();
    EXPECT_EQ(std::vector<unsigned int>(by_size.begin(), by_size.begin() + 4),
              (std::vector<unsigned int>{1, 2, 4, 7}));
    // Bin 4 wins the tie with bin 7 by its lower index; bin 7's indices are inconsistent.
    EXPECT_EQ(histogram.get_inconsistent_matches(),
              (std::vector<unsigned int>{22, 23, 24, 25, 26}));
    fill(11, 1);
    fill(0, 2);
    EXPECT_EQ(histogram.get_inconsistent_matches(),
              (std::vector<unsigned int>{28, 29, 22, 23, 24, 25, 26, 27}));
}

}  // namespace
}  // namespace kestrel
