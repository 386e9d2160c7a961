#include "kestrel/data/bow_vocabulary.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <utility>

#include "kestrel/feature/hamming_distance.h"

// The vocabulary file (all integers 32-bit signed little-endian):
//   header (24 bytes): N (nodes, root included), S (record size, at least 41), k, L,
//                      scoring type, weighting type
//   N - 1 records of S bytes, for node ids 1, 2, ..., N - 1 in that order:
//     0  int32   parent node id
//     4  32 B    ORB descriptor
//     36 float32 weight
//     40 uint8   non-zero when the node is a word
//     41 ...     S - 41 bytes that are skipped
// The root (node 0) has no record. Words are numbered in record order. The file must hold all
// N - 1 records (bytes after them are ignored) and at least one word, every weight must be
// finite, no node may have more than k children, and every word must be a node without
// children under the root.

namespace kestrel {
namespace data {

namespace {

constexpr std::size_t header_size = 24;
constexpr std::size_t record_size = 41;
constexpr std::size_t descriptor_size = feature::descriptor_bytes;

// Children lists reserve at most this many entries, whatever k the file claims.
constexpr unsigned int max_reserved_children = 64;

// The number of bytes from the current position of `file` to its end (0 when it cannot tell).
std::uint64_t bytes_after_header(std::ifstream& file) {
    const std::streampos position = file.tellg();
    file.seekg(0, std::ios::end);
    const std::streampos end = file.tellg();
    file.seekg(position);
    if (position < 0 || end < position) {
        return 0;
    }
    return static_cast<std::uint64_t>(end - position);
}

std::int32_t read_int32_le(const unsigned char* bytes) {
    const std::uint32_t value =
        static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
        (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    std::int32_t result;
    std::memcpy(&result, &value, sizeof(result));
    return result;
}

void write_int32_le(unsigned char* bytes, const std::int32_t value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<unsigned char>((bits >> (8 * i)) & 0xffu);
    }
}

float read_float32_le(const unsigned char* bytes) {
    const std::int32_t bits = read_int32_le(bytes);
    float result;
    std::memcpy(&result, &bits, sizeof(result));
    return result;
}

void write_float32_le(unsigned char* bytes, const float value) {
    std::int32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    write_int32_le(bytes, bits);
}

// Hamming distance of two 256-bit descriptors held as four 64-bit words each.
inline unsigned int hamming_distance(const std::uint64_t* a, const std::uint64_t* b) {
    return feature::hamming_distance(reinterpret_cast<const unsigned char*>(a),
                                     reinterpret_cast<const unsigned char*>(b));
}

bool is_descriptor_row(const cv::Mat& row) {
    return row.depth() == CV_8U && row.total() * row.elemSize() == descriptor_size &&
           row.isContinuous();
}

// The norm that the score expects of its vectors (none for the dot product).
bool must_normalize(const bow_vocabulary::scoring_type scoring, bow_vector::norm_type& norm) {
    switch (scoring) {
        case bow_vocabulary::scoring_type::l2_norm:
            norm = bow_vector::norm_type::l2;
            return true;
        case bow_vocabulary::scoring_type::dot_product:
            return false;
        default:
            norm = bow_vector::norm_type::l1;
            return true;
    }
}

// Walks the words that the two vectors share, in word-id order, calling f(v_i, w_i).
template <typename F>
void for_common_words(const bow_vector& v, const bow_vector& w, F f) {
    auto v_it = v.begin();
    auto w_it = w.begin();
    while (v_it != v.end() && w_it != w.end()) {
        if (v_it->first == w_it->first) {
            f(v_it->second, w_it->second);
            ++v_it;
            ++w_it;
        } else if (v_it->first < w_it->first) {
            v_it = v.lower_bound(w_it->first);
        } else {
            w_it = w.lower_bound(v_it->first);
        }
    }
}

// For L1-normalised vectors, |v - w|_1 = 2 + sum over shared words of (|v_i - w_i| - |v_i| -
// |w_i|), so the score 1 - |v - w|_1 / 2 needs the shared words only.
double score_l1(const bow_vector& v, const bow_vector& w) {
    double sum = 0.0;
    for_common_words(v, w, [&sum](const double vi, const double wi) {
        sum += std::abs(vi - wi) - std::abs(vi) - std::abs(wi);
    });
    return -sum / 2.0;
}

// For L2-normalised vectors, |v - w|_2 = sqrt(2 - 2 v.w); the score is 1 - sqrt(1 - v.w).
double score_l2(const bow_vector& v, const bow_vector& w) {
    double dot = 0.0;
    for_common_words(v, w, [&dot](const double vi, const double wi) { dot += vi * wi; });
    // Rounding can take the product of equal vectors slightly above 1.
    return dot >= 1.0 ? 1.0 : 1.0 - std::sqrt(1.0 - dot);
}

// Chi-square for L1-normalised vectors: 2 sum v_i w_i / (v_i + w_i), in [0, 1].
double score_chi_square(const bow_vector& v, const bow_vector& w) {
    double sum = 0.0;
    for_common_words(v, w, [&sum](const double vi, const double wi) {
        if (vi + wi != 0.0) {
            sum += vi * wi / (vi + wi);
        }
    });
    return 2.0 * sum;
}

// Kullback-Leibler divergence of v from w; a word missing from w counts as weight DBL_EPSILON.
// Not bounded, and 0 for equal vectors.
double score_kl(const bow_vector& v, const bow_vector& w) {
    const double log_eps = std::log(DBL_EPSILON);
    double sum = 0.0;
    auto w_it = w.begin();
    for (const auto& entry : v) {
        const double vi = entry.second;
        w_it = std::lower_bound(
            w_it, w.end(), entry.first,
            [](const bow_vector::value_type& e, const unsigned int id) { return e.first < id; });
        if (w_it != w.end() && w_it->first == entry.first) {
            const double wi = w_it->second;
            if (vi != 0.0 && wi != 0.0) {
                sum += vi * std::log(vi / wi);
            }
        } else if (vi != 0.0) {
            sum += vi * (std::log(vi) - log_eps);
        }
    }
    return sum;
}

// Bhattacharyya coefficient of L1-normalised vectors: sum sqrt(v_i w_i).
double score_bhattacharyya(const bow_vector& v, const bow_vector& w) {
    double sum = 0.0;
    for_common_words(v, w, [&sum](const double vi, const double wi) { sum += std::sqrt(vi * wi); });
    return sum;
}

double score_dot_product(const bow_vector& v, const bow_vector& w) {
    double sum = 0.0;
    for_common_words(v, w, [&sum](const double vi, const double wi) { sum += vi * wi; });
    return sum;
}

// The tree as the descent uses it: no node has more children than the branching factor, and
// every word is a node without children whose chain of parents leads to the root, since a
// descent only ends at a node without children. A word elsewhere would never be found and
// place recognition would silently miss it.
void check_tree(const std::vector<bow_vocabulary::node>& nodes, const unsigned int branching_factor,
                const std::string& what) {
    for (const bow_vocabulary::node& node : nodes) {
        if (node.children.size() > branching_factor) {
            throw std::runtime_error(what + "node " + std::to_string(node.id) + " has " +
                                     std::to_string(node.children.size()) +
                                     " children, more than the branching factor " +
                                     std::to_string(branching_factor));
        }
    }
    // Whether each node's chain of parents reaches the root; every chain is walked once, and a
    // chain that comes back to itself is a cycle that the root never reaches.
    enum class reach : unsigned char { unknown, on_path, root, cut };
    std::vector<reach> state(nodes.size(), reach::unknown);
    state[0] = reach::root;
    std::vector<std::size_t> path;
    for (std::size_t id = 1; id < nodes.size(); ++id) {
        std::size_t current = id;
        while (state[current] == reach::unknown) {
            state[current] = reach::on_path;
            path.push_back(current);
            current = nodes[current].parent;
        }
        const reach result = state[current] == reach::root ? reach::root : reach::cut;
        for (const std::size_t on_path : path) {
            state[on_path] = result;
        }
        path.clear();
    }
    for (const bow_vocabulary::node& node : nodes) {
        if (!node.is_word) {
            continue;
        }
        const std::string word = "word " + std::to_string(node.word_id) + " (node " +
                                 std::to_string(node.id) + ") cannot be reached from the root: ";
        if (state[node.id] != reach::root) {
            throw std::runtime_error(what + word + "its parents lead round a cycle");
        }
        if (!node.children.empty()) {
            throw std::runtime_error(what + word + "it has children");
        }
    }
}

}  // namespace

bow_vocabulary::bow_vocabulary(const unsigned int branching_factor, const unsigned int depth,
                               const weighting_type weighting, const scoring_type scoring)
    : branching_factor_(branching_factor),
      depth_(depth),
      weighting_(weighting),
      scoring_(scoring) {}

bow_vocabulary::bow_vocabulary(const unsigned int branching_factor, const unsigned int depth,
                               const weighting_type weighting, const scoring_type scoring,
                               std::vector<node> nodes)
    : bow_vocabulary(branching_factor, depth, weighting, scoring) {
    if (nodes.empty()) {
        throw std::invalid_argument("a vocabulary needs at least the root node");
    }
    for (std::size_t id = 1; id < nodes.size(); ++id) {
        if (nodes[id].parent >= nodes.size()) {
            throw std::invalid_argument("vocabulary node " + std::to_string(id) + " has parent " +
                                        std::to_string(nodes[id].parent) + " outside the tree");
        }
        if (!nodes[id].descriptor.empty() && !is_descriptor_row(nodes[id].descriptor)) {
            throw std::invalid_argument("vocabulary node " + std::to_string(id) +
                                        " has no 32-byte descriptor");
        }
    }
    init_nodes(nodes.size(), nodes.size() - 1);
    for (std::size_t id = 1; id < nodes.size(); ++id) {
        const node& source = nodes[id];
        attach_node(static_cast<unsigned int>(id), source.parent,
                    source.descriptor.empty() ? nullptr : source.descriptor.data, source.weight,
                    source.is_word);
    }
    finish_tree();
}

void bow_vocabulary::init_nodes(const std::size_t num_nodes, const std::size_t reserved_words) {
    nodes_.assign(num_nodes, node{});
    descriptors_ = cv::Mat::zeros(static_cast<int>(num_nodes), descriptor_size, CV_8U);
    word_nodes_.clear();
    word_nodes_.reserve(reserved_words);
}

void bow_vocabulary::attach_node(const unsigned int id, const unsigned int parent,
                                 const unsigned char* descriptor, const double weight,
                                 const bool is_word) {
    node& attached = nodes_[id];
    attached.id = id;
    attached.parent = parent;
    nodes_[parent].children.push_back(id);
    if (descriptor != nullptr) {
        std::memcpy(descriptors_.ptr(static_cast<int>(id)), descriptor, descriptor_size);
        attached.descriptor = descriptors_.row(static_cast<int>(id));
    }
    attached.weight = weight;
    if (is_word) {
        attached.is_word = true;
        attached.word_id = static_cast<unsigned int>(word_nodes_.size());
        word_nodes_.push_back(id);
    } else {
        attached.children.reserve(std::min(branching_factor_, max_reserved_children));
    }
}

void bow_vocabulary::finish_tree() {
    // Children in one array, each with the range of its own children, and their descriptors in
    // the same order in one matrix: a step of the descent reads one contiguous block of each
    // and already knows where the next step will read.
    std::vector<std::uint32_t> child_begin(nodes_.size() + 1, 0);
    std::size_t num_children = 0;
    for (std::size_t id = 0; id < nodes_.size(); ++id) {
        child_begin[id] = static_cast<std::uint32_t>(num_children);
        num_children += nodes_[id].children.size();
    }
    child_begin[nodes_.size()] = static_cast<std::uint32_t>(num_children);
    root_children_ = {0, child_begin[0], child_begin[1]};
    children_.clear();
    children_.reserve(num_children);
    child_descriptors_ = cv::Mat(static_cast<int>(num_children), descriptor_size, CV_8U);
    for (const node& parent : nodes_) {
        for (const unsigned int child : parent.children) {
            const int row = static_cast<int>(children_.size());
            std::memcpy(child_descriptors_.ptr(row), descriptors_.ptr(static_cast<int>(child)),
                        descriptor_size);
            if (!nodes_[child].descriptor.empty()) {
                nodes_[child].descriptor = child_descriptors_.row(row);
            }
            children_.push_back({child, child_begin[child], child_begin[child + 1]});
        }
    }
    descriptors_.release();
}

void bow_vocabulary::load_from_binary_file(const std::string& path) {
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file.is_open()) {
        throw std::runtime_error("Could not open file: " + path);
    }
    const std::string what = "invalid vocabulary file " + path + ": ";

    std::array<unsigned char, header_size> header{};
    file.read(reinterpret_cast<char*>(header.data()), header_size);
    if (static_cast<std::size_t>(file.gcount()) != header_size) {
        throw std::runtime_error(what + "the header is cut short");
    }
    const std::int32_t num_nodes = read_int32_le(&header[0]);
    const std::int32_t node_record_size = read_int32_le(&header[4]);
    const std::int32_t k = read_int32_le(&header[8]);
    const std::int32_t L = read_int32_le(&header[12]);
    const std::int32_t scoring = read_int32_le(&header[16]);
    const std::int32_t weighting = read_int32_le(&header[20]);

    // Everything the header claims is checked before anything is allocated for it; the node
    // table then grows with the size of the file, not with the numbers of its header.
    if (num_nodes <= 0) {
        throw std::out_of_range(what + "node count " + std::to_string(num_nodes) +
                                " (the root is missing)");
    }
    if (node_record_size < static_cast<std::int32_t>(record_size)) {
        throw std::runtime_error(what + "node record size " + std::to_string(node_record_size) +
                                 " is below " + std::to_string(record_size));
    }
    const std::uint64_t records_size =
        static_cast<std::uint64_t>(num_nodes - 1) * static_cast<std::uint64_t>(node_record_size);
    const std::uint64_t available = bytes_after_header(file);
    if (records_size > available) {
        throw std::length_error(what + "the header promises " + std::to_string(num_nodes - 1) +
                                " node records of " + std::to_string(node_record_size) +
                                " bytes, but the file holds only " + std::to_string(available) +
                                " bytes after its header");
    }
    if (k <= 0 || L <= 0) {
        throw std::runtime_error(what + "branching factor " + std::to_string(k) + " and depth " +
                                 std::to_string(L) + " must be positive");
    }
    if (scoring < 0 || scoring > static_cast<std::int32_t>(scoring_type::dot_product)) {
        throw std::runtime_error(what + "unknown scoring type " + std::to_string(scoring));
    }
    if (weighting < 0 || weighting > static_cast<std::int32_t>(weighting_type::binary)) {
        throw std::runtime_error(what + "unknown weighting type " + std::to_string(weighting));
    }

    bow_vocabulary loaded(static_cast<unsigned int>(k), static_cast<unsigned int>(L),
                          static_cast<weighting_type>(weighting),
                          static_cast<scoring_type>(scoring));
    // At most N - 1 nodes can be words, whatever k^(L+1) says.
    loaded.init_nodes(static_cast<std::size_t>(num_nodes), static_cast<std::size_t>(num_nodes) - 1);

    const std::streamsize skipped = node_record_size - static_cast<std::int32_t>(record_size);
    std::array<unsigned char, record_size> record{};
    for (std::int32_t id = 1; id < num_nodes; ++id) {
        file.read(reinterpret_cast<char*>(record.data()), record_size);
        if (skipped > 0) {
            file.ignore(skipped);
        }
        // The size was checked above, so only a failing device ends the records early.
        if (!file) {
            throw std::runtime_error(what + "cannot read node record " + std::to_string(id));
        }
        const std::int32_t parent = read_int32_le(&record[0]);
        if (parent < 0 || parent >= num_nodes) {
            throw std::out_of_range(what + "node " + std::to_string(id) + " has parent " +
                                    std::to_string(parent) + " outside 0.." +
                                    std::to_string(num_nodes - 1));
        }
        const float weight = read_float32_le(&record[36]);
        if (!std::isfinite(weight)) {
            throw std::runtime_error(what + "node " + std::to_string(id) +
                                     " has a weight that is not finite");
        }
        loaded.attach_node(static_cast<unsigned int>(id), static_cast<unsigned int>(parent),
                           &record[4], static_cast<double>(weight), record[40] != 0);
    }
    // Without words every image would become an empty vector and place recognition would
    // silently find nothing.
    if (loaded.empty()) {
        throw std::runtime_error(what + "it defines no words");
    }
    check_tree(loaded.get_nodes(), loaded.get_branching_factor(), what);
    loaded.finish_tree();
    *this = std::move(loaded);
}

void bow_vocabulary::save_to_binary_file(const std::string& path) const {
    if (nodes_.empty()) {
        throw std::runtime_error("cannot write a vocabulary without nodes to " + path);
    }
    std::ofstream file(path, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!file.is_open()) {
        throw std::runtime_error("Could not write file: " + path);
    }
    std::array<unsigned char, header_size> header{};
    write_int32_le(&header[0], static_cast<std::int32_t>(nodes_.size()));
    write_int32_le(&header[4], static_cast<std::int32_t>(record_size));
    write_int32_le(&header[8], static_cast<std::int32_t>(branching_factor_));
    write_int32_le(&header[12], static_cast<std::int32_t>(depth_));
    write_int32_le(&header[16], static_cast<std::int32_t>(scoring_));
    write_int32_le(&header[20], static_cast<std::int32_t>(weighting_));
    file.write(reinterpret_cast<const char*>(header.data()), header_size);

    std::array<unsigned char, record_size> record{};
    for (std::size_t id = 1; id < nodes_.size(); ++id) {
        const node& n = nodes_[id];
        write_int32_le(&record[0], static_cast<std::int32_t>(n.parent));
        if (n.descriptor.empty()) {
            std::memset(&record[4], 0, descriptor_size);
        } else {
            std::memcpy(&record[4], n.descriptor.data, descriptor_size);
        }
        write_float32_le(&record[36], static_cast<float>(n.weight));
        record[40] = n.is_word ? 1 : 0;
        file.write(reinterpret_cast<const char*>(record.data()), record_size);
    }
    file.close();
    if (!file) {
        throw std::runtime_error("Could not write file: " + path);
    }
}

void bow_vocabulary::transform(const cv::Mat& descriptor, unsigned int& word_id, double& weight,
                               unsigned int* node_id, const int levels_up) const {
    if (!is_descriptor_row(descriptor)) {
        throw std::invalid_argument("a descriptor must be one row of 32 bytes");
    }
    const unsigned char* data = descriptor.data;
    descent result;
    descend(&data, 1, levels_up, &result);
    word_id = result.word_id;
    weight = result.weight;
    if (node_id != nullptr) {
        *node_id = result.level_node;
    }
}

// The descent of a group of descriptors, one level of each in turn.
struct bow_descent_kernel {
    using child_entry = bow_vocabulary::child_entry;
    using descent = bow_vocabulary::descent;

    static void run(const bow_vocabulary& voc, const unsigned char* const* descriptors,
                    const std::size_t count, const int levels_up, descent* results) {
        // The feature-vector node sits at depth L - levels_up; the root when that is 0 or less.
        const long long node_level = static_cast<long long>(voc.depth_) - levels_up;
        const auto* blocks = reinterpret_cast<const std::uint64_t*>(voc.child_descriptors_.data);
        const child_entry* children = voc.children_.data();

        // The descriptors go down in groups, one level of each in turn, and the next block of
        // each is prefetched a whole round before it is read: the cache misses of a group
        // overlap instead of adding up.
        constexpr std::size_t group_size = 16;
        for (std::size_t first = 0; first < count; first += group_size) {
            const std::size_t n = std::min(group_size, count - first);
            std::uint64_t query[group_size][4];
            child_entry current[group_size];
            long long level[group_size];
            for (std::size_t q = 0; q < n; ++q) {
                std::memcpy(query[q], descriptors[first + q], descriptor_size);
                current[q] = voc.root_children_;
                level[q] = 0;
                results[first + q].level_node = 0;
            }
            for (bool any_active = true; any_active;) {
                any_active = false;
                for (std::size_t q = 0; q < n; ++q) {
                    const std::uint32_t begin = current[q].begin;
                    const std::uint32_t end = current[q].end;
                    if (begin == end) {
                        continue;
                    }
                    std::uint32_t best_row = begin;
                    unsigned int best_distance = hamming_distance(query[q], blocks + 4 * begin);
                    for (std::uint32_t row = begin + 1; row < end; ++row) {
                        const unsigned int distance = hamming_distance(query[q], blocks + 4 * row);
                        // Strictly less: the first child wins a tie.
                        if (distance < best_distance) {
                            best_distance = distance;
                            best_row = row;
                        }
                    }
                    current[q] = children[best_row];
                    ++level[q];
                    if (level[q] == node_level) {
                        results[first + q].level_node = current[q].id;
                    }
                    prefetch(current[q], blocks, children);
                    any_active = true;
                }
            }
            for (std::size_t q = 0; q < n; ++q) {
                descent& result = results[first + q];
                // A descent that ends above the feature-vector level stores the deepest node
                // reached.
                if (level[q] < node_level) {
                    result.level_node = current[q].id;
                }
                result.word_id = 0;
                result.weight = 0.0;
                if (!voc.nodes_.empty() && voc.nodes_[current[q].id].is_word) {
                    result.word_id = voc.nodes_[current[q].id].word_id;
                    result.weight = voc.nodes_[current[q].id].weight;
                }
            }
        }
    }

    static inline void prefetch(const child_entry& entry, const std::uint64_t* blocks,
                                const child_entry* children) {
#if defined(__GNUC__)
        // A line of 64 bytes holds two descriptors and five children entries.
        for (std::uint32_t row = entry.begin; row < entry.end; row += 2) {
            __builtin_prefetch(blocks + 4 * row);
        }
        for (std::uint32_t row = entry.begin; row < entry.end; row += 5) {
            __builtin_prefetch(children + row);
        }
#else
        (void)entry;
        (void)blocks;
        (void)children;
#endif
    }
};

void bow_vocabulary::descend(const unsigned char* const* descriptors, const std::size_t count,
                             const int levels_up, descent* results) const {
    bow_descent_kernel::run(*this, descriptors, count, levels_up, results);
}

void bow_vocabulary::transform(const std::vector<cv::Mat>& descriptor_rows, bow_vector& bow_vec,
                               feature_vector& feature_vec, const int levels_up) const {
    quantise(descriptor_rows, bow_vec, &feature_vec, levels_up);
}

void bow_vocabulary::transform(const std::vector<cv::Mat>& descriptor_rows,
                               bow_vector& bow_vec) const {
    quantise(descriptor_rows, bow_vec, nullptr, 0);
}

void bow_vocabulary::quantise(const std::vector<cv::Mat>& descriptor_rows, bow_vector& bow_vec,
                              feature_vector* feature_vec, const int levels_up) const {
    bow_vec.clear();
    if (feature_vec != nullptr) {
        feature_vec->clear();
    }
    std::vector<const unsigned char*> data(descriptor_rows.size());
    for (std::size_t idx = 0; idx < descriptor_rows.size(); ++idx) {
        if (!is_descriptor_row(descriptor_rows[idx])) {
            throw std::invalid_argument("a descriptor must be one row of 32 bytes");
        }
        data[idx] = descriptor_rows[idx].data;
    }
    if (empty()) {
        return;
    }
    std::vector<descent> results(data.size());
    descend(data.data(), data.size(), levels_up, results.data());

    bow_vector::norm_type norm = bow_vector::norm_type::l1;
    const bool normalize = must_normalize(scoring_, norm);
    // Term-frequency weightings add up the weights of repeated words; IDF and binary keep one.
    const bool accumulate =
        weighting_ == weighting_type::tf || weighting_ == weighting_type::tf_idf;
    for (std::size_t idx = 0; idx < results.size(); ++idx) {
        const descent& result = results[idx];
        if (!(result.weight > 0.0)) {
            continue;
        }
        if (accumulate) {
            bow_vec.add_weight(result.word_id, result.weight);
        } else {
            bow_vec.add_if_not_exist(result.word_id, result.weight);
        }
        if (feature_vec != nullptr) {
            feature_vec->add_feature(result.level_node, static_cast<unsigned int>(idx));
        }
    }
    if (normalize) {
        bow_vec.normalize(norm);
    } else if (accumulate && !bow_vec.empty()) {
        // Without a normalising score, term frequencies are averaged over the distinct words.
        const double num_words = static_cast<double>(bow_vec.size());
        for (auto& entry : bow_vec) {
            entry.second /= num_words;
        }
    }
}

double bow_vocabulary::score(const bow_vector& bow_vec_1, const bow_vector& bow_vec_2) const {
    switch (scoring_) {
        case scoring_type::l1_norm:
            return score_l1(bow_vec_1, bow_vec_2);
        case scoring_type::l2_norm:
            return score_l2(bow_vec_1, bow_vec_2);
        case scoring_type::chi_square:
            return score_chi_square(bow_vec_1, bow_vec_2);
        case scoring_type::kl:
            return score_kl(bow_vec_1, bow_vec_2);
        case scoring_type::bhattacharyya:
            return score_bhattacharyya(bow_vec_1, bow_vec_2);
        case scoring_type::dot_product:
            return score_dot_product(bow_vec_1, bow_vec_2);
    }
    return 0.0;
}

double bow_vocabulary::get_word_weight(const unsigned int word_id) const {
    return nodes_[word_nodes_.at(word_id)].weight;
}

}  // namespace data
}  // namespace kestrel
