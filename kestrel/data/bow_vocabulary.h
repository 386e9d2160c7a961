#ifndef KESTREL_DATA_BOW_VOCABULARY_H
#define KESTREL_DATA_BOW_VOCABULARY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "kestrel/data/bow_vector.h"
#include "kestrel/data/feature_vector.h"

namespace kestrel {
namespace data {

// A hierarchical bag-of-words vocabulary over 256-bit ORB descriptors: a tree of branching factor
// k and depth L whose nodes carry a descriptor and a weight, and whose words are the leaves. A
// descriptor is quantised by descending from the root to the child of least Hamming distance
// (the first child on a tie) until a node without children; images become sparse word-weight
// vectors that are compared by one of six scores. Read-only after loading, so threads may share it.
class bow_vocabulary {
public:
    // The values are those of the vocabulary file.
    enum class weighting_type : int { tf_idf = 0, tf = 1, idf = 2, binary = 3 };
    enum class scoring_type : int {
        l1_norm = 0,
        l2_norm = 1,
        chi_square = 2,
        kl = 3,
        bhattacharyya = 4,
        dot_product = 5
    };

    struct node {
        unsigned int id = 0;
        unsigned int parent = 0;
        // In the order in which the children were attached (file order).
        std::vector<unsigned int> children;
        // 1 x 32 CV_8U; empty for the root and for nodes the file left at their defaults.
        cv::Mat descriptor;
        double weight = 0.0;
        // Meaningful only when is_word is set.
        unsigned int word_id = 0;
        bool is_word = false;
    };

    // An empty vocabulary (no nodes, no words) with the given parameters.
    explicit bow_vocabulary(unsigned int branching_factor = 10, unsigned int depth = 5,
                            weighting_type weighting = weighting_type::tf_idf,
                            scoring_type scoring = scoring_type::l1_norm);

    // A vocabulary over `nodes` (node i at index i, node 0 the root). Of each node but the root
    // only the parent, descriptor, weight and word flag are taken: ids, children lists and word ids
    // are derived as the file reader derives them (children and words in node-id order). Throws
    // std::invalid_argument for an empty list or a parent id outside the list.
    bow_vocabulary(unsigned int branching_factor, unsigned int depth, weighting_type weighting,
                   scoring_type scoring, std::vector<node> nodes);

    // Replaces the whole vocabulary with the contents of a vocabulary file (the format is
    // described in bow_vocabulary.cc). Throws std::runtime_error "Could not open file: <path>"
    // when the file cannot be opened and a std::exception naming the fault for a malformed file
    // (a header promising more records than the file holds, no words, a weight that is not
    // finite, ...); the vocabulary is unchanged when it throws.
    void load_from_binary_file(const std::string& path);

    // Writes the vocabulary in the format load_from_binary_file reads. Throws std::runtime_error
    // when the file cannot be written.
    void save_to_binary_file(const std::string& path) const;

    // Quantises descriptor rows (each 1 x 32 CV_8U) into a bag-of-words vector and groups their
    // indices by the node `levels_up` levels above the words (depth L - levels_up; the root when
    // that is 0 or less; the deepest node reached when the descent stops above it). Words of
    // weight 0 are left out of both. Throws std::invalid_argument for a row that is not 32 bytes.
    void transform(const std::vector<cv::Mat>& descriptor_rows, bow_vector& bow_vec,
                   feature_vector& feature_vec, int levels_up) const;
    // The same without the feature vector.
    void transform(const std::vector<cv::Mat>& descriptor_rows, bow_vector& bow_vec) const;
    // Quantises one descriptor: its word id and weight (0 when the descent ends on a node that is
    // not a word), and, when node_id is given, the node at depth L - levels_up as above.
    void transform(const cv::Mat& descriptor, unsigned int& word_id, double& weight,
                   unsigned int* node_id = nullptr, int levels_up = 0) const;

    // Similarity of two bag-of-words vectors by the vocabulary's scoring type; for the normalised
    // scores (L1, L2, chi-square, Bhattacharyya) 1 means equal vectors and 0 disjoint ones.
    double score(const bow_vector& bow_vec_1, const bow_vector& bow_vec_2) const;

    // Number of words.
    unsigned int size() const { return static_cast<unsigned int>(word_nodes_.size()); }
    bool empty() const { return word_nodes_.empty(); }
    unsigned int get_branching_factor() const { return branching_factor_; }
    unsigned int get_depth_levels() const { return depth_; }
    weighting_type get_weighting_type() const { return weighting_; }
    scoring_type get_scoring_type() const { return scoring_; }

    const std::vector<node>& get_nodes() const { return nodes_; }
    // The node id of each word, in word-id order.
    const std::vector<unsigned int>& get_word_nodes() const { return word_nodes_; }
    // The weight of a word; throws std::out_of_range for an unknown word id.
    double get_word_weight(unsigned int word_id) const;

private:
    // Empties the tree and makes num_nodes default nodes (node 0 the root).
    void init_nodes(std::size_t num_nodes, std::size_t reserved_words);
    // Fills node `id` and appends it to its parent's children (and to the words).
    void attach_node(unsigned int id, unsigned int parent, const unsigned char* descriptor,
                     double weight, bool is_word);
    // Builds the compact child arrays once all nodes are attached.
    void finish_tree();
    // Where one descriptor's descent ends: the word (weight 0 for a node that is not a word)
    // and the node at the feature-vector level.
    struct descent {
        unsigned int word_id = 0;
        double weight = 0.0;
        unsigned int level_node = 0;
    };
    void descend(const unsigned char* const* descriptors, std::size_t count, int levels_up,
                 descent* results) const;
    // A node as the descent sees it: its id and the range of its children in children_.
    struct child_entry {
        std::uint32_t id;
        std::uint32_t begin;
        std::uint32_t end;
    };
    friend struct bow_descent_kernel;
    void quantise(const std::vector<cv::Mat>& descriptor_rows, bow_vector& bow_vec,
                  feature_vector* feature_vec, int levels_up) const;

    unsigned int branching_factor_;
    unsigned int depth_;
    weighting_type weighting_;
    scoring_type scoring_;
    std::vector<node> nodes_;
    std::vector<unsigned int> word_nodes_;
    // N x 32 while the tree is assembled: row i is node i's descriptor (zeros where it has none).
    cv::Mat descriptors_;
    // Every node's children, block after block in node order; row r of child_descriptors_ is
    // the descriptor of children_[r], and the nodes' descriptor members are headers of those rows.
    child_entry root_children_{0, 0, 0};
    std::vector<child_entry> children_;
    cv::Mat child_descriptors_;
};

}  // namespace data
}  // namespace kestrel

#endif  // KESTREL_DATA_BOW_VOCABULARY_H
