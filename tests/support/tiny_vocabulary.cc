/*
 * Trains a small bag-of-words vocabulary from generated images and compares vocabularies for
 * equality. Images pass through the ORB extractor, and the descriptors, kept as one matrix per
 * image, go to the vocabulary builder. The default vocabulary is built on first use and then
 * reused, including when it is written to a file.
 */
#include "tests/support/tiny_vocabulary.h"

#include <cstddef>

#include <gtest/gtest.h>

#include "kestrel/feature/orb_extractor.h"
#include "kestrel/feature/orb_params.h"
#include "tests/support/textured_views.h"
#include "tools/build_vocabulary/bow_vocabulary_builder.h"

namespace kestrel {
namespace testing {

std::vector<cv::Mat> extract_orb_descriptors(const std::vector<cv::Mat>& images,
                                             const unsigned int max_num_keypoints) {
    feature::orb_params params;
    params.max_num_keypoints = max_num_keypoints;
    feature::orb_extractor extractor(params);
    // Sized up front so that descriptors[i] always belongs to images[i].
    std::vector<cv::Mat> descriptors(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        std::vector<cv::KeyPoint> keypoints;
        extractor.extract(images[i], cv::Mat(), keypoints, descriptors[i]);
    }
    return descriptors;
}

data::bow_vocabulary build_tiny_vocabulary(const unsigned int branching_factor,
                                           const unsigned int depth, const std::uint64_t seed) {
    // Twelve views of two frames each: enough texture for every word to be trained.
    const std::vector<cv::Mat> images = render_textured_views(12, 2, seed, 480, 360);
    const tools::bow_vocabulary_builder builder(branching_factor, depth, seed, 4);
    return builder.build(extract_orb_descriptors(images));
}

const data::bow_vocabulary& tiny_vocabulary() {
    static const data::bow_vocabulary vocabulary = build_tiny_vocabulary();
    return vocabulary;
}

void write_tiny_vocabulary_file(const std::string& path) {
    tiny_vocabulary().save_to_binary_file(path);
}

void expect_same_vocabulary(const data::bow_vocabulary& expected,
                            const data::bow_vocabulary& actual) {
    // Must stay fatal and come first: the loop indexes both node lists with the size of the
    // expected one. A failed ASSERT only leaves this function, so the calling test carries on
    // unless it checks for fatal failures.
    ASSERT_EQ(expected.get_nodes().size(), actual.get_nodes().size());
    EXPECT_EQ(expected.get_word_nodes(), actual.get_word_nodes());
    for (std::size_t i = 0; i < expected.get_nodes().size(); ++i) {
        const auto& a = expected.get_nodes()[i];
        const auto& b = actual.get_nodes()[i];
        ASSERT_EQ(a.parent, b.parent) << "node " << i;
        ASSERT_EQ(a.children, b.children) << "node " << i;
        // Compared exactly, without a tolerance, so even a rounding difference in a weight fails.
        ASSERT_EQ(a.weight, b.weight) << "node " << i;
        ASSERT_EQ(a.word_id, b.word_id) << "node " << i;
        // The root, node 0, is left out of the descriptor comparison. For the others, a Hamming
        // distance of 0 means that every bit agrees.
        if (i > 0) {
            ASSERT_EQ(cv::norm(a.descriptor, b.descriptor, cv::NORM_HAMMING), 0.0) << "node " << i;
        }
    }
}

}  // namespace testing
}  // namespace kestrel
