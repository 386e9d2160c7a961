/*
 * Checks bow_vocabulary through two kinds of hand-made input: vocabulary files built byte by byte
 * and small node tables given to its constructor. The byte helpers stack up, from integers to a
 * header and node records to a whole file, which a temporary file puts on disk for the loader. The
 * transform tests descend known trees whose descriptor distances can be worked out by hand, and
 * compare the word, node and weights reached. The score tests compare results with a direct sum or
 * with closed formulas, and the last test saves a tree and loads it back.
 */
#include "kestrel/data/bow_vocabulary.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrel {
namespace data {
namespace {

using bytes = std::vector<unsigned char>;
using vocabulary = bow_vocabulary;

// Appends the value as four bytes, lowest first, whatever the byte order of the host: 41 becomes
// 0x29 0x00 0x00 0x00. The bits are copied to an unsigned integer first, so that negative values
// such as the parent id -1 (four bytes of 0xff) shift without sign extension.
void put_int32(bytes& out, const std::int32_t value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<unsigned char>(bits >> (8 * i)));
    }
}

// Builds the 24-byte file header of six integers. n counts the root, which has no record of its
// own, so a complete file holds n - 1 records; s is the size claimed for each record and may be
// set apart from the real one to make a bad file.
bytes header(std::int32_t n, std::int32_t s, std::int32_t k = 10, std::int32_t l = 6,
             std::int32_t scoring = 0, std::int32_t weighting = 0) {
    bytes out;
    for (const std::int32_t v : {n, s, k, l, scoring, weighting}) {
        put_int32(out, v);
    }
    return out;
}

// One node record of `size` bytes: the descriptor is 32 times `fill`, the padding is 0xee.
bytes record(std::int32_t parent, bool leaf, float weight = 1.0f, unsigned char fill = 0,
             std::size_t size = 41) {
    // The fields take 4 + 32 + 4 + 1 = 41 bytes. The size must be at least 41, because size - 41
    // below is unsigned and would wrap round to a huge padding length.
    bytes out;
    put_int32(out, parent);
    out.insert(out.end(), 32, fill);
    // The weight goes in as the bit pattern of a 32-bit float through the integer helper, so NaN
    // and infinity reach the file unchanged and the byte order matches that of the other fields.
    std::uint32_t bits;
    std::memcpy(&bits, &weight, 4);
    put_int32(out, static_cast<std::int32_t>(bits));
    out.push_back(leaf ? 1 : 0);
    // A record of 50 bytes gets nine padding bytes. They are not zero, so a reader that stepped by
    // 41 instead of the size in the header would take 0xee bytes for the next parent id and build
    // a different tree or fail.
    out.insert(out.end(), size - 41, 0xee);
    return out;
}

bytes concat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Keeps the first `size` bytes, to imitate a file cut short. The size must not exceed that of the
// whole, since the end iterator would otherwise lie outside the vector.
bytes truncated(const bytes& whole, std::size_t size) {
    return bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
}

// Owns a file on disk for the length of a scope: the constructor writes it and the destructor
// removes it, also when a failed assertion leaves the test early.
class temp_file {
public:
    explicit temp_file(const bytes& contents) {
        // The counter is shared by all instances in the process, so two files that are alive
        // together, as in the load test below, get different names.
        static int counter = 0;
        path_ = ::testing::TempDir() + "bow_vocabulary_test_" + std::to_string(counter++) + ".bin";
        // The stream is local to the constructor and closes at its end, so the contents are
        // flushed before a test opens the path. Binary mode keeps 0x0a bytes from being translated
        // on platforms that do so.
        std::ofstream out(path_, std::ios::binary);
        out.write(reinterpret_cast<const char*>(contents.data()),
                  static_cast<std::streamsize>(contents.size()));
    }
    ~temp_file() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

cv::Mat descriptor_of(unsigned char fill) { return cv::Mat(1, 32, CV_8U, cv::Scalar(fill)); }

// The lookup is bounds-checked: an id outside the tree throws instead of reading past the nodes.
std::vector<unsigned int> children_of(const vocabulary& voc, unsigned int id) {
    return voc.get_nodes().at(id).children;
}

// The N = 4 tree: node 1 under the root, nodes 2 and 3 (words 0 and 1) under node 1.
void expect_four_node_tree(const vocabulary& voc) {
    // Node ids are record positions counted from 1, with 0 for the root. A fatal assertion leaves
    // only this helper, not the calling test, but it does protect the indexing below from a tree
    // that is too small.
    ASSERT_EQ(voc.get_nodes().size(), 4u);
    EXPECT_EQ(children_of(voc, 0), (std::vector<unsigned int>{1}));
    EXPECT_EQ(children_of(voc, 1), (std::vector<unsigned int>{2, 3}));
    EXPECT_EQ(voc.get_word_nodes(), (std::vector<unsigned int>{2, 3}));
    EXPECT_EQ(voc.get_nodes()[2].word_id, 0u);
    EXPECT_EQ(voc.get_nodes()[3].word_id, 1u);
    EXPECT_FALSE(voc.get_nodes()[1].is_word);
    EXPECT_DOUBLE_EQ(voc.get_nodes()[3].weight, 0.25);
    // The last of the 32 bytes is compared, so a descriptor read short or from a shifted offset
    // shows up here.
    EXPECT_EQ(voc.get_nodes()[3].descriptor.at<unsigned char>(0, 31), 3);
}

// One file and what loading it must do. With no check and no message, any std::exception counts as
// a proper refusal.
struct file_case {
    std::string name;
    bytes contents;
    // Set for a file that must load; otherwise the load must throw.
    std::function<void(const vocabulary&)> check;
    // When set, a part of the refusal's text.
    std::string message = {};
};

TEST(bow_vocabulary_file, reads_accepts_and_rejects) {
    // Three records for N = 4: an inner node under the root, then two words under that node. Fill
    // bytes 1, 2 and 3 equal the node ids, which ties each descriptor to its record.
    const bytes four_records =
        concat({record(0, false, 0.f, 1), record(1, true, 0.5f, 2), record(1, true, 0.25f, 3)});
    // Cases with a null check must be refused. Lengths are judged by the full record size: in the
    // cut padding case two records of 60 bytes are promised and 60 + 45 = 105 bytes follow, so the
    // second is refused although its 41 bytes of fields would fit. The first case uses scoring 1
    // and weighting 2, which differ from the zeros of the previously loaded file, so those values
    // must come from the new one.
    const std::vector<file_case> cases = {
        {"four nodes", concat({header(4, 41, 2, 2, 1, 2), four_records}),
         [](const vocabulary& voc) {
             expect_four_node_tree(voc);
             EXPECT_EQ(voc.get_branching_factor(), 2u);
             EXPECT_EQ(voc.get_depth_levels(), 2u);
             EXPECT_EQ(voc.get_scoring_type(), vocabulary::scoring_type::l2_norm);
             EXPECT_EQ(voc.get_weighting_type(), vocabulary::weighting_type::idf);
         }},
        {"records longer than 41 bytes",
         concat({header(4, 50), record(0, false, 0.f, 1, 50), record(1, true, 0.5f, 2, 50),
                 record(1, true, 0.25f, 3, 50)}),
         expect_four_node_tree},
        {"bytes after the last record", concat({header(4, 41), four_records, bytes(7, 0xab)}),
         expect_four_node_tree},
        // k and L only bound the tree; the records decide its size.
        {"nominal k^(L+1) far above the records", concat({header(2, 41, 10, 40), record(0, true)}),
         [](const vocabulary& voc) {
             EXPECT_EQ(voc.size(), 1u);
             EXPECT_EQ(voc.get_depth_levels(), 40u);
         }},
        {"huge branching factor", concat({header(2, 41, 2'000'000'000, 1), record(0, true)}),
         [](const vocabulary& voc) { EXPECT_EQ(voc.size(), 1u); }},
        {"one root node and no words", header(1, 41), nullptr},
        {"records but no words", concat({header(3, 41), record(0, false), record(1, false)}),
         nullptr},
        {"file cut inside a record",
         concat({header(4, 41), record(0, false, 0.f, 1), record(1, true, 0.5f, 2),
                 truncated(record(1, true, 0.25f, 3), 20)}),
         nullptr},
        {"file cut inside the padding of a long record",
         concat({header(3, 60), record(0, true, 0.5f, 2, 60), bytes(45, 0)}), nullptr},
        {"a whole record missing", concat({header(4, 41), record(0, true), record(0, true)}),
         nullptr},
        {"NaN weight", concat({header(3, 41), record(0, true), record(0, true, std::nanf(""))}),
         nullptr},
        {"infinite weight", concat({header(2, 41), record(0, true, INFINITY)}), nullptr},
        {"negative infinite weight", concat({header(2, 41), record(0, true, -INFINITY)}), nullptr},
        {"parent id equal to N", concat({header(3, 41), record(0, false), record(3, true)}),
         nullptr},
        {"negative parent id", concat({header(3, 41), record(-1, true)}), nullptr},
        {"no nodes", header(0, 41), nullptr},
        {"negative node count", header(-5, 41), nullptr},
        {"node count beyond any vocabulary", header(2'000'000'000, 41), nullptr},
        {"record size below 41", concat({header(2, 40), record(0, true)}), nullptr},
        {"header cut short", truncated(header(2, 41), 13), nullptr},
        {"empty file", bytes{}, nullptr},
        {"zero branching factor", concat({header(2, 41, 0, 6), record(0, true)}), nullptr},
        {"zero depth", concat({header(2, 41, 10, 0), record(0, true)}), nullptr},
        {"negative depth", concat({header(2, 41, 10, -2), record(0, true)}), nullptr},
        {"scoring type 6", concat({header(2, 41, 10, 6, 6, 0), record(0, true)}), nullptr},
        {"negative scoring type", concat({header(2, 41, 10, 6, -1, 0), record(0, true)}), nullptr},
        {"weighting type 4", concat({header(2, 41, 10, 6, 0, 4), record(0, true)}), nullptr},
        // Parents may come later in the file as long as every chain ends at the root.
        {"a parent after its child",
         concat({header(3, 41, 2, 2), record(2, true), record(0, false)}),
         [](const vocabulary& voc) {
             EXPECT_EQ(children_of(voc, 0), (std::vector<unsigned int>{2}));
             EXPECT_EQ(children_of(voc, 2), (std::vector<unsigned int>{1}));
         }},
        {"more children than k",
         concat({header(4, 41, 2, 2), record(0, true), record(0, true), record(0, true)}), nullptr,
         "node 0 has 3 children, more than the branching factor 2"},
        {"a word under a cycle of parents",
         concat({header(4, 41, 2, 2), record(0, true), record(3, false), record(2, true)}), nullptr,
         "word 1 (node 3) cannot be reached from the root: its parents lead round a cycle"},
        {"a word that is its own parent", concat({header(3, 41), record(0, true), record(2, true)}),
         nullptr,
         "word 1 (node 2) cannot be reached from the root: its parents lead round a cycle"},
        {"a word with children", concat({header(3, 41, 2, 2), record(0, true), record(1, true)}),
         nullptr, "word 0 (node 1) cannot be reached from the root: it has children"},
    };
    for (const file_case& c : cases) {
        SCOPED_TRACE(c.name);
        const temp_file file(c.contents);
        // A vocabulary that already holds a tree, to see that a failed load leaves it alone.
        vocabulary voc;
        {
            const temp_file previous(concat({header(4, 41, 2, 2), four_records}));
            voc.load_from_binary_file(previous.path());
        }
        if (c.check) {
            // A fatal failure here ends the whole test, so the remaining cases are not run; the
            // trace names the case that stopped it.
            ASSERT_NO_THROW(voc.load_from_binary_file(file.path()));
            c.check(voc);
        } else {
            try {
                voc.load_from_binary_file(file.path());
                // This records a failure without throwing or returning, so the handler below is
                // not entered and the tree is still examined afterwards.
                ADD_FAILURE() << "no exception";
            } catch (const std::exception& error) {
                // Searching for an empty message finds it at position 0, so cases without a
                // message pass with any text.
                EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
                    << error.what();
            }
            // After a refusal the earlier tree must still be complete. A loader therefore has to
            // validate everything, cycles and child counts included, before it replaces its nodes.
            expect_four_node_tree(voc);
        }
    }
}

// Callers can tell the refusals apart by type: runtime_error for a file that cannot be opened,
// out_of_range for a bad parent id and length_error for a file too short for its node count. The
// last two derive from logic_error, so a handler for runtime_error does not catch them.
TEST(bow_vocabulary_file, missing_file_and_parent_errors_are_reported_by_type) {
    vocabulary voc;
    const std::string missing = ::testing::TempDir() + "no_such_vocabulary.bin";
    try {
        voc.load_from_binary_file(missing);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Could not open file: " + missing);
    }
    // With N = 3 the valid ids are 0 to 2, so parent 3 is the smallest id out of range.
    const temp_file bad_parent(concat({header(3, 41), record(0, false), record(3, true)}));
    EXPECT_THROW(voc.load_from_binary_file(bad_parent.path()), std::out_of_range);
    // A header alone that claims ten million nodes is refused by the size of the file, before
    // the node table (1.7 GB for that count) is allocated.
    const temp_file bare_header(header(10'000'000, 41));
    // The promised 9999999 records are N - 1, as the root has none. At 41 bytes each they would
    // need 409,999,959 bytes after the header, where nothing follows.
    try {
        voc.load_from_binary_file(bare_header.path());
        FAIL() << "no exception";
    } catch (const std::length_error& error) {
        EXPECT_NE(std::string(error.what())
                      .find("promises 9999999 node records of 41 bytes, but "
                            "the file holds only 0 bytes"),
                  std::string::npos)
            << error.what();
    }
}

// Root -> 1, 2; 1 -> 3, 4; 2 -> 5, 6 (words 0..3), weights 3, 4, 5, 6 (node 4's is a parameter).
// Descriptor bytes: node 1 0x00 and node 2 0xff; below them 0x00 / 0x03 and 0xff / 0xfc.
std::vector<vocabulary::node> two_level_nodes(double weight_of_4 = 1.0) {
    // Children and word ids are left unset, so tests using this table count on the constructor to
    // derive them from the parents and the is_word flags. The loop starts at 1 and leaves the root
    // with its defaults.
    std::vector<vocabulary::node> nodes(7);
    const unsigned int parents[7] = {0, 0, 0, 1, 1, 2, 2};
    const unsigned char fills[7] = {0, 0x00, 0xff, 0x00, 0x03, 0xff, 0xfc};
    for (unsigned int i = 1; i < 7; ++i) {
        nodes[i].parent = parents[i];
        nodes[i].descriptor = descriptor_of(fills[i]);
        nodes[i].is_word = i >= 3;
        // Apart from node 4, which weighs 1.0 by default, a node weighs as much as its id, so an
        // expected weight also tells which word was reached.
        nodes[i].weight = i == 4 ? weight_of_4 : static_cast<double>(i);
    }
    return nodes;
}

TEST(bow_vocabulary_transform, tie_goes_to_the_first_child) {
    // Both words are 128 bits away from a zero descriptor.
    std::vector<vocabulary::node> nodes(3);
    // The parents keep their default, which has to be 0 to put both nodes under the root.
    nodes[1].descriptor = descriptor_of(0x0f);
    nodes[2].descriptor = descriptor_of(0xf0);
    nodes[1].is_word = nodes[2].is_word = true;
    nodes[1].weight = nodes[2].weight = 1.0;
    const vocabulary voc(2, 1, vocabulary::weighting_type::tf_idf,
                         vocabulary::scoring_type::l1_norm, nodes);
    // 99 is not a word of this tree and 0.0 is not the weight of one, so outputs left untouched
    // would fail the checks.
    unsigned int word_id = 99;
    double weight = 0.0;
    // Only a strictly smaller distance may replace the best child so far; accepting an equal one
    // would give word 1.
    voc.transform(descriptor_of(0x00), word_id, weight);
    EXPECT_EQ(word_id, 0u);
    EXPECT_EQ(weight, 1.0);
}

// The node recorded for a keypoint lies at level L - levels_up of its path. For L = 2 and one
// level up that is level 1, node 1. A level below zero (2 - 5 = -3) ends at the root, and a level
// beyond the path (4 - 1 = 3 in a tree of depth 2) ends at the word. A 0x03 descriptor is 64 bits
// from node 1 and 192 from node 2, then 64 from node 3 and 0 from node 4.
TEST(bow_vocabulary_transform, feature_vector_node_sits_at_depth_l_minus_levels_up) {
    struct level_case {
        unsigned int declared_depth;
        int levels_up;
        unsigned int expected_node;
    };
    // A descriptor of 0x03 bytes descends root -> 1 -> 4.
    const std::vector<level_case> cases = {
        {2, 0, 4},
        {2, 1, 1},
        {2, 2, 0},
        {2, 5, 0},
        // The tree is shallower than the declared depth: the deepest node reached.
        {4, 1, 4},
        {3, 0, 4},
        {2, -1, 4}};
    for (const level_case& c : cases) {
        SCOPED_TRACE("L = " + std::to_string(c.declared_depth) +
                     ", levels up = " + std::to_string(c.levels_up));
        const vocabulary voc(2, c.declared_depth, vocabulary::weighting_type::tf_idf,
                             vocabulary::scoring_type::l1_norm, two_level_nodes());
        bow_vector bow_vec;
        feature_vector feature_vec;
        // Two equal descriptors must end under the same node, which then lists both keypoint
        // indices in input order.
        voc.transform({descriptor_of(0x03), descriptor_of(0x03)}, bow_vec, feature_vec,
                      c.levels_up);
        // Must be fatal, because the lines below dereference begin().
        ASSERT_EQ(feature_vec.size(), 1u);
        EXPECT_EQ(feature_vec.begin()->first, c.expected_node);
        EXPECT_EQ(feature_vec.begin()->second, (std::vector<unsigned int>{0, 1}));
    }
}

TEST(bow_vocabulary_transform, descent_ending_early_gives_the_deepest_node) {
    // Root -> 1 (a word), 2; 2 -> 3, 4. A descriptor near node 1 stops at depth 1 of L = 2.
    std::vector<vocabulary::node> nodes(5);
    const unsigned int parents[5] = {0, 0, 0, 2, 2};
    const unsigned char fills[5] = {0, 0x00, 0xff, 0xff, 0xfe};
    for (unsigned int i = 1; i < 5; ++i) {
        nodes[i].parent = parents[i];
        nodes[i].descriptor = descriptor_of(fills[i]);
        // Node 1 is a word beside the inner node 2, so the words are nodes 1, 3 and 4 with ids 0,
        // 1 and 2: word ids follow node order and skip inner nodes.
        nodes[i].is_word = i != 2;
        nodes[i].weight = 1.0;
    }
    const vocabulary voc(2, 2, vocabulary::weighting_type::tf_idf,
                         vocabulary::scoring_type::l1_norm, nodes);
    unsigned int node_id = 12345;
    unsigned int word_id = 0;
    double weight = 0.0;
    // 0x01 is 32 bits from node 1 and 224 from node 2, so the descent stops at level 1 although
    // level 2 was asked for. The node id must then be that word's node and not the preset 12345.
    voc.transform(descriptor_of(0x01), word_id, weight, &node_id, 0);
    EXPECT_EQ(node_id, 1u);
    EXPECT_EQ(word_id, 0u);
    // 0xfe goes through node 2 to node 4, which is word 2. One level up from L = 2 is level 1, so
    // the node reported is 2 while the word is still that of the leaf.
    voc.transform(descriptor_of(0xfe), word_id, weight, &node_id, 1);
    EXPECT_EQ(node_id, 2u);
    EXPECT_EQ(word_id, 2u);
}

TEST(bow_vocabulary_transform, weights_add_up_and_are_normalised_zero_weight_words_skipped) {
    // Word 1 (node 4) has weight 0: its keypoint enters neither vector.
    const vocabulary voc(2, 2, vocabulary::weighting_type::tf_idf,
                         vocabulary::scoring_type::l1_norm, two_level_nodes(0.0));
    bow_vector bow_vec;
    feature_vector feature_vec;
    // Words: node 3 twice (weight 3 each), node 4 (weight 0), node 6 (weight 6).
    voc.transform(
        {descriptor_of(0x00), descriptor_of(0x03), descriptor_of(0xfc), descriptor_of(0x01)},
        bow_vec, feature_vec, 0);
    // 0x01 is 32 bits from both node 3 and node 4, and the tie goes to node 3. Word 0 thus
    // collects 3 + 3 = 6 and word 3 gets 6, and dividing by the L1 norm of 12 gives 0.5 each.
    ASSERT_EQ(bow_vec.size(), 2u);
    EXPECT_DOUBLE_EQ(bow_vec.at(0), 0.5);
    EXPECT_DOUBLE_EQ(bow_vec.at(3), 0.5);
    EXPECT_EQ(feature_vec.size(), 2u);
    // Indices are positions in the input, so the skipped keypoint 1 leaves a gap and the others
    // are not renumbered.
    EXPECT_EQ(feature_vec.at(3), (std::vector<unsigned int>{0, 3}));
    EXPECT_EQ(feature_vec.at(6), (std::vector<unsigned int>{2}));

    // IDF keeps the first weight of a repeated word; L2 scoring normalises by the L2 norm.
    const vocabulary idf(2, 2, vocabulary::weighting_type::idf, vocabulary::scoring_type::l2_norm,
                         two_level_nodes());
    idf.transform({descriptor_of(0x00), descriptor_of(0x01), descriptor_of(0xfc)}, bow_vec);
    ASSERT_EQ(bow_vec.size(), 2u);
    // Word 0 occurs twice but stays at 3, and word 3 has 6, so the L2 norm is sqrt(9 + 36). Adding
    // up the repeats would give 6 and 6 instead.
    EXPECT_DOUBLE_EQ(bow_vec.at(0), 3.0 / std::sqrt(45.0));
    EXPECT_DOUBLE_EQ(bow_vec.at(3), 6.0 / std::sqrt(45.0));

    // The dot product normalises nothing: term frequencies are divided by the number of words.
    const vocabulary dot(2, 2, vocabulary::weighting_type::tf,
                         vocabulary::scoring_type::dot_product, two_level_nodes());
    dot.transform({descriptor_of(0x00), descriptor_of(0x01), descriptor_of(0xfc)}, bow_vec);
    // Word 0 sums to 3 + 3 = 6 and word 3 to 6, and the divisor is the 2 distinct words, which
    // gives 3. Dividing by the three keypoints would give 2.
    EXPECT_DOUBLE_EQ(bow_vec.at(0), 3.0);
    EXPECT_DOUBLE_EQ(bow_vec.at(3), 3.0);
}

TEST(bow_vocabulary_transform, empty_vocabulary_and_malformed_rows) {
    bow_vector bow_vec;
    // Both outputs start with an entry, to show that a transform with an empty vocabulary clears
    // them and does not just return.
    bow_vec.add_weight(3, 1.0);
    feature_vector feature_vec;
    feature_vec.add_feature(1, 2);
    const vocabulary empty;
    empty.transform({descriptor_of(0)}, bow_vec, feature_vec, 4);
    EXPECT_TRUE(bow_vec.empty());
    EXPECT_TRUE(feature_vec.empty());

    const vocabulary voc(2, 2, vocabulary::weighting_type::tf_idf,
                         vocabulary::scoring_type::l1_norm, two_level_nodes());
    const cv::Mat short_row(1, 16, CV_8U, cv::Scalar(0));
    // The bad row comes second, so checking the first row alone would not be enough.
    EXPECT_THROW(voc.transform({descriptor_of(0), short_row}, bow_vec), std::invalid_argument);
    EXPECT_THROW(voc.transform({cv::Mat()}, bow_vec), std::invalid_argument);
    // Rows of a descriptor matrix are accepted as headers into it.
    const cv::Mat matrix(3, 32, CV_8U, cv::Scalar(0xff));
    // Both rows reach the same word, node 5, so the vector has a single entry.
    voc.transform({matrix.row(0), matrix.row(2)}, bow_vec);
    EXPECT_EQ(bow_vec.size(), 1u);
}

bow_vector random_l1_vector(std::mt19937& engine, unsigned int num_words, unsigned int range) {
    bow_vector v;
    std::uniform_int_distribution<unsigned int> word(0, range - 1);
    std::uniform_real_distribution<double> weight(0.01, 1.0);
    // A word drawn again adds to its weight without enlarging the vector, so the loop runs until
    // num_words distinct words are present. It can only end if num_words is at most `range`.
    // Weights of at least 0.01 keep the norm away from zero.
    while (v.size() < num_words) {
        v.add_weight(word(engine), weight(engine));
    }
    v.normalize(bow_vector::norm_type::l1);
    return v;
}

TEST(bow_vocabulary_score, l1_score_is_one_minus_half_the_l1_distance) {
    // The default vocabulary has no nodes: scoring uses just the two vectors and the scoring type,
    // which must default to L1 for this test.
    const vocabulary voc;
    std::mt19937 engine(7);
    for (int trial = 0; trial < 20; ++trial) {
        const bow_vector a = random_l1_vector(engine, 30, 60);
        const bow_vector b = random_l1_vector(engine, 25, 60);
        // The distance runs over the full word range, so words held by one vector alone count with
        // their whole weight. For (w1 0.5, w4 0.5) and (w4 0.25, w7 0.75) it is 0.5 + 0.25 + 0.75
        // = 1.5, a score of 0.25.
        double distance = 0.0;
        for (unsigned int w = 0; w < 60; ++w) {
            const double aw = a.count(w) ? a.at(w) : 0.0;
            const double bw = b.count(w) ? b.at(w) : 0.0;
            distance += std::abs(aw - bw);
        }
        EXPECT_NEAR(voc.score(a, b), 1.0 - 0.5 * distance, 1e-12);
        EXPECT_NEAR(voc.score(a, b), voc.score(b, a), 1e-12);
    }
}

TEST(bow_vocabulary_score, every_scoring_type_on_equal_disjoint_and_overlapping_vectors) {
    // a = (w1 0.5, w4 0.5), b = (w4 0.25, w7 0.75), c = (w2 1) in L1 norm; the L2 score takes
    // them in L2 norm, as its transform makes them.
    const auto make = [](std::initializer_list<std::pair<unsigned int, double>> entries, bool l2) {
        bow_vector v;
        for (const auto& entry : entries) {
            v.add_weight(entry.first, entry.second);
        }
        if (l2) {
            v.normalize(bow_vector::norm_type::l2);
        }
        return v;
    };
    const double log_eps = std::log(2.220446049250313e-16);
    // The shared word 4 has 0.5 / sqrt(0.5) = 1 / sqrt(2) in a and 0.25 / sqrt(0.0625 + 0.5625) in
    // b after L2 normalisation.
    const double l2_dot = (1.0 / std::sqrt(2.0)) * (0.25 / std::sqrt(0.625));
    struct score_case {
        vocabulary::scoring_type type;
        double equal;
        double disjoint;
        double overlap;
    };
    // KL is a divergence, so equal vectors give 0 and disjoint ones the largest value here, about
    // 36.04. Its overlap sums over the words of a: word 1 is missing from b and takes log_eps in
    // place of the logarithm of b's weight, while word 4 uses the ratio 0.5 / 0.25. The dot
    // product is not scaled, so equal vectors give 0.25 + 0.25 = 0.5 and not 1.
    const std::vector<score_case> cases = {
        {vocabulary::scoring_type::l1_norm, 1.0, 0.0, 0.25},
        {vocabulary::scoring_type::l2_norm, 1.0, 0.0, 1.0 - std::sqrt(1.0 - l2_dot)},
        {vocabulary::scoring_type::chi_square, 1.0, 0.0, 2.0 * 0.125 / 0.75},
        {vocabulary::scoring_type::kl, 0.0, -log_eps,
         0.5 * (std::log(0.5) - log_eps) + 0.5 * std::log(0.5 / 0.25)},
        {vocabulary::scoring_type::bhattacharyya, 1.0, 0.0, std::sqrt(0.125)},
        {vocabulary::scoring_type::dot_product, 0.5, 0.0, 0.125},
    };
    for (const score_case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        const bool l2 = c.type == vocabulary::scoring_type::l2_norm;
        const bow_vector a = make({{1, 0.5}, {4, 0.5}}, l2);
        const bow_vector b = make({{4, 0.25}, {7, 0.75}}, l2);
        const bow_vector disjoint = make({{2, 1.0}}, l2);
        const vocabulary voc(10, 5, vocabulary::weighting_type::tf_idf, c.type);
        // 1 - sqrt(1 - a.a) magnifies the rounding of a.a for the L2 score.
        EXPECT_NEAR(voc.score(a, a), c.equal, l2 ? 1e-7 : 1e-12);
        // The argument order matters for KL, which sums over the first vector: its one word of
        // weight 1 gives 1 x (log 1 - log_eps).
        EXPECT_NEAR(voc.score(disjoint, a), c.disjoint, 1e-12);
        EXPECT_NEAR(voc.score(a, b), c.overlap, 1e-12);
        // An empty first vector scores exactly 0 for every type, KL included, where 0 is also the
        // score of equal vectors.
        EXPECT_EQ(voc.score(bow_vector{}, a), 0.0);
    }
}

TEST(bow_vocabulary_file, written_file_reads_back_identically) {
    // The weights are exact in the 32-bit floats of the file, 0.125 included, so they can be
    // compared for equality after loading; 0.1 would come back slightly changed.
    const vocabulary original(2, 2, vocabulary::weighting_type::binary,
                              vocabulary::scoring_type::chi_square, two_level_nodes(0.125));
    // The empty file only reserves a path and its removal; saving has to replace its contents.
    const temp_file file(bytes{});
    original.save_to_binary_file(file.path());
    vocabulary loaded;
    loaded.load_from_binary_file(file.path());
    EXPECT_EQ(loaded.get_branching_factor(), 2u);
    EXPECT_EQ(loaded.get_depth_levels(), 2u);
    EXPECT_EQ(loaded.get_weighting_type(), vocabulary::weighting_type::binary);
    EXPECT_EQ(loaded.get_scoring_type(), vocabulary::scoring_type::chi_square);
    // Must be fatal, since the loop indexes both node tables by the size of the original.
    ASSERT_EQ(loaded.get_nodes().size(), original.get_nodes().size());
    EXPECT_EQ(loaded.get_word_nodes(), original.get_word_nodes());
    for (std::size_t i = 0; i < original.get_nodes().size(); ++i) {
        const auto& a = original.get_nodes()[i];
        const auto& b = loaded.get_nodes()[i];
        EXPECT_EQ(a.parent, b.parent);
        EXPECT_EQ(a.children, b.children);
        EXPECT_EQ(a.weight, b.weight);
        EXPECT_EQ(a.is_word, b.is_word);
        EXPECT_EQ(a.word_id, b.word_id);
        EXPECT_EQ(cv::norm(a.descriptor, b.descriptor, cv::NORM_HAMMING), 0.0);
    }
}

}  // namespace
}  // namespace data
}  // namespace kestrel
