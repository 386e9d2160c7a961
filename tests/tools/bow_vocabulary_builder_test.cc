/*
 * Trains vocabularies from made-up binary descriptors and compares the resulting trees with values
 * that can be worked out by hand. A shared generator supplies clustered images for the shape,
 * weight and determinism tests, while the small cases fill their matrices directly. Every random
 * draw comes from a fixed seed, so a failure repeats on the next run. The last test takes the tiny
 * vocabulary fixture through a binary file and back.
 */
#include "tools/build_vocabulary/bow_vocabulary_builder.h"

#include <cmath>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/command_runner.h"
#include "tests/support/tiny_vocabulary.h"

namespace kestrel {
namespace tools {
namespace {

using data::bow_vocabulary;

// Images whose descriptors scatter around a few hundred random prototypes (a few bits flipped),
// each image drawing from its own subset, as images of different places would.
std::vector<cv::Mat> clustered_images(unsigned int num_images, unsigned int per_image,
                                      std::uint32_t seed) {
    // All draws below share this engine, so their order is part of the data: adding or moving one
    // changes every later descriptor for the same seed.
    std::mt19937 engine(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<cv::Mat> prototypes(300);
    for (cv::Mat& p : prototypes) {
        p.create(1, 32, CV_8U);
        for (int b = 0; b < 32; ++b) {
            p.at<unsigned char>(0, b) = static_cast<unsigned char>(byte(engine));
        }
    }
    // Bit positions within a descriptor: 32 bytes of 8 bits give 0 to 255.
    std::uniform_int_distribution<int> bit(0, 255);
    std::vector<cv::Mat> images;
    for (unsigned int i = 0; i < num_images; ++i) {
        std::uniform_int_distribution<std::size_t> pick(0, 99);
        // The matrix has to be new for each image. Copying a cv::Mat shares its pixels, so one
        // matrix reused across the loop would leave every entry of the result showing the last
        // image.
        cv::Mat descriptors(static_cast<int>(per_image), 32, CV_8U);
        for (unsigned int r = 0; r < per_image; ++r) {
            // Image i draws from 100 consecutive prototypes starting at i * 37, wrapping at 300.
            // Image 0 uses 0 to 99 and image 1 uses 37 to 136, so neighbours share 63; image 8
            // starts at 296 and wraps round to 95.
            prototypes[(i * 37 + pick(engine)) % prototypes.size()].copyTo(
                descriptors.row(static_cast<int>(r)));
            for (int flip = 0; flip < 6; ++flip) {
                // Bit 77, for instance, is bit 5 of byte 9. The same bit can be drawn twice, which
                // restores it, so a row differs from its prototype in at most six bits.
                const int b = bit(engine);
                descriptors.at<unsigned char>(static_cast<int>(r), b / 8) ^=
                    static_cast<unsigned char>(1u << (b % 8));
            }
        }
        images.push_back(descriptors);
    }
    return images;
}

TEST(bow_vocabulary_builder, tree_shape_and_idf_weights) {
    const std::vector<cv::Mat> images = clustered_images(40, 300, 3);
    const bow_vocabulary voc = bow_vocabulary_builder(5, 3, 11, 4).build(images);
    EXPECT_EQ(voc.get_branching_factor(), 5u);
    EXPECT_EQ(voc.get_depth_levels(), 3u);
    EXPECT_EQ(voc.get_weighting_type(), bow_vocabulary::weighting_type::tf_idf);
    EXPECT_EQ(voc.get_scoring_type(), bow_vocabulary::scoring_type::l1_norm);
    // A full tree of this shape has 5 * 5 * 5 = 125 words. The lower bound keeps the checks below
    // from passing on a nearly empty tree.
    ASSERT_GT(voc.size(), 50u);

    // At most k children, leaves exactly the words, no word deeper than L.
    const auto& nodes = voc.get_nodes();
    for (const auto& n : nodes) {
        EXPECT_LE(n.children.size(), 5u);
        if (n.id != 0) {
            EXPECT_EQ(n.is_word, n.children.empty()) << "node " << n.id;
        }
        unsigned int depth = 0;
        // Climbs parent links to the root, whose id is 0. This relies on a node's id being its
        // index in the list.
        for (unsigned int id = n.id; id != 0; id = nodes[id].parent) {
            ++depth;
        }
        EXPECT_LE(depth, 3u);
    }

    // Every word is reached by some training descriptor, and weighs ln(N / N_i) over the images.
    std::map<unsigned int, std::set<std::size_t>> images_of_word;
    for (std::size_t i = 0; i < images.size(); ++i) {
        for (int r = 0; r < images[i].rows; ++r) {
            unsigned int word_id = 0;
            double weight = 0.0;
            voc.transform(images[i].row(r), word_id, weight);
            // A set of image indices counts an image once, however many of its descriptors fall on
            // the word.
            images_of_word[word_id].insert(i);
        }
    }
    EXPECT_EQ(images_of_word.size(), voc.size());
    for (const auto& entry : images_of_word) {
        const double expected = std::log(40.0 / static_cast<double>(entry.second.size()));
        // Exact equality works because the expected value is rounded to float first, the precision
        // the weights carry. A word seen in 10 of the 40 images weighs ln 4, about 1.386.
        EXPECT_EQ(voc.get_word_weight(entry.first),
                  static_cast<double>(static_cast<float>(expected)));
    }
}

TEST(bow_vocabulary_builder, same_input_and_seed_give_the_same_tree_whatever_the_threads) {
    const std::vector<cv::Mat> images = clustered_images(30, 800, 5);
    const bow_vocabulary one = bow_vocabulary_builder(10, 3, 7, 1).build(images);
    const bow_vocabulary four = bow_vocabulary_builder(10, 3, 7, 4).build(images);
    testing::expect_same_vocabulary(one, four);
    const bow_vocabulary other_seed = bow_vocabulary_builder(10, 3, 8, 4).build(images);
    // The size comparison comes first and ends the search if it differs, so the loop indexes both
    // node lists only when they are equally long.
    bool differs = other_seed.get_nodes().size() != one.get_nodes().size();
    for (std::size_t i = 1; !differs && i < one.get_nodes().size(); ++i) {
        differs = cv::norm(one.get_nodes()[i].descriptor, other_seed.get_nodes()[i].descriptor,
                           cv::NORM_HAMMING) != 0.0;
    }
    EXPECT_TRUE(differs);
}

TEST(bow_vocabulary_builder, few_descriptors_become_words_and_equal_ones_share_a_word) {
    cv::Mat descriptors(4, 32, CV_8U, cv::Scalar(0));
    // row() returns a header onto the same memory, so setTo on the temporary changes the matrix
    // itself.
    descriptors.row(1).setTo(cv::Scalar(0xff));
    descriptors.row(2).setTo(cv::Scalar(0x0f));
    // Row 3 repeats row 0; a second image holds row 0 alone.
    const cv::Mat second(1, 32, CV_8U, cv::Scalar(0));
    const bow_vocabulary voc = bow_vocabulary_builder(10, 6).build({descriptors, second});
    // Four rows hold three distinct values, fewer than the branching factor of 10, so each value
    // gets a word directly under the root. The assertion also guards the lookups by word id below.
    ASSERT_EQ(voc.size(), 3u);
    EXPECT_EQ(voc.get_nodes()[0].children, (std::vector<unsigned int>{1, 2, 3}));
    // The zero descriptor is in both images: idf ln(2 / 2) = 0, the others ln 2.
    EXPECT_EQ(voc.get_word_weight(0), 0.0);
    EXPECT_EQ(voc.get_word_weight(1), static_cast<double>(static_cast<float>(std::log(2.0))));

    // All descriptors equal: one word under the root.
    const bow_vocabulary single = bow_vocabulary_builder(10, 6).build({second, second, second});
    EXPECT_EQ(single.size(), 1u);
    EXPECT_EQ(single.get_nodes().size(), 2u);
}

TEST(bow_vocabulary_builder, rejects_what_it_cannot_train_on) {
    EXPECT_THROW(bow_vocabulary_builder(1, 6), std::invalid_argument);
    EXPECT_THROW(bow_vocabulary_builder(10, 0), std::invalid_argument);
    const bow_vocabulary_builder builder(10, 3);
    // The constructor accepts these settings, so the throws below come from build: no images,
    // images without rows, and rows of 16 bytes instead of 32.
    EXPECT_THROW(builder.build({}), std::invalid_argument);
    EXPECT_THROW(builder.build({cv::Mat(), cv::Mat()}), std::invalid_argument);
    EXPECT_THROW(builder.build({cv::Mat(3, 16, CV_8U, cv::Scalar(1))}), std::invalid_argument);
}

TEST(bow_vocabulary_builder, tiny_vocabulary_fixture_is_full_and_survives_its_file) {
    const bow_vocabulary& voc = testing::tiny_vocabulary();
    // k = 10, L = 3: close to the thousand words a full tree has.
    EXPECT_GT(voc.size(), 600u);
    EXPECT_LE(voc.size(), 1000u);
    const testing::temporary_directory directory;
    const std::string path = directory.path() + "/tiny.bin";
    testing::write_tiny_vocabulary_file(path);
    bow_vocabulary loaded;
    loaded.load_from_binary_file(path);
    testing::expect_same_vocabulary(voc, loaded);
}

}  // namespace
}  // namespace tools
}  // namespace kestrel
