#include "tools/build_vocabulary/bow_vocabulary_builder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "kestrel/feature/hamming_distance.h"

namespace kestrel {
namespace tools {

namespace {

// A 256-bit descriptor as four 64-bit words.
using packed_descriptor = std::array<std::uint64_t, 4>;

constexpr unsigned int descriptor_bits = 256;
// k-means stops after this many assignment passes even when it still moves.
constexpr unsigned int max_kmeans_iterations = 50;
// Nodes with at least this many descriptors are clustered one at a time with every thread;
// smaller ones are clustered side by side, one thread each.
constexpr std::size_t parallel_node_size = 20000;

inline unsigned int distance(const packed_descriptor& a, const packed_descriptor& b) {
    return feature::hamming_distance(reinterpret_cast<const unsigned char*>(a.data()),
                                     reinterpret_cast<const unsigned char*>(b.data()));
}

// SplitMix64: a small generator whose output is fixed by its seed on every platform, unlike the
// distributions of the standard library.
class split_mix {
public:
    explicit split_mix(const std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Uniform in [0, n) for n > 0 (the modulo bias is below 2^-40 for any n used here).
    std::uint64_t below(const std::uint64_t n) { return next() % n; }

private:
    std::uint64_t state_;
};

std::uint64_t mix_key(const std::uint64_t key, const std::uint64_t value) {
    split_mix mixer(key ^ (value * 0xd1b54a32d192ed03ULL));
    return mixer.next();
}

// Runs body(begin, end) over [0, count) in chunks on up to num_threads threads and rethrows the
// first exception of any chunk.
template <typename Body>
void parallel_for(const std::size_t count, const unsigned int num_threads, const Body& body) {
    if (num_threads <= 1 || count < 2) {
        body(std::size_t{0}, count);
        return;
    }
    const std::size_t grain = std::max<std::size_t>(1, count / (8 * num_threads));
    std::atomic<std::size_t> next{0};
    std::exception_ptr error;
    std::mutex error_mutex;
    const auto worker = [&]() {
        try {
            for (;;) {
                const std::size_t begin = next.fetch_add(grain);
                if (begin >= count) {
                    return;
                }
                body(begin, std::min(count, begin + grain));
            }
        } catch (...) {
            const std::lock_guard<std::mutex> lock(error_mutex);
            if (!error) {
                error = std::current_exception();
            }
            next = count;
        }
    };
    std::vector<std::thread> threads;
    const unsigned int num_workers =
        static_cast<unsigned int>(std::min<std::size_t>(num_threads, count));
    threads.reserve(num_workers);
    for (unsigned int i = 0; i < num_workers; ++i) {
        threads.emplace_back(worker);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

struct cluster {
    packed_descriptor center;
    std::vector<std::uint32_t> members;
};

// Splits the descriptors `members` of one node into at most k clusters.
class node_splitter {
public:
    node_splitter(const std::vector<packed_descriptor>& descriptors, const unsigned int k,
                  const unsigned int num_threads)
        : descriptors_(descriptors), k_(k), num_threads_(num_threads) {}

    std::vector<cluster> split(const std::vector<std::uint32_t>& members,
                               const std::uint64_t key) const {
        if (members.size() <= k_) {
            return one_cluster_per_descriptor(members);
        }
        split_mix rng(key);
        std::vector<packed_descriptor> centers = seed_centers(members, rng);
        std::vector<std::uint32_t> assignment(members.size(),
                                              std::numeric_limits<std::uint32_t>::max());
        // The loop ends right after an assignment, so that every member is nearest (first on a
        // tie) to its own cluster's center: the descent of the finished tree takes it there.
        for (unsigned int iteration = 0;; ++iteration) {
            const bool changed = assign(members, centers, assignment);
            if (!changed || iteration + 1 >= max_kmeans_iterations) {
                break;
            }
            update_centers(members, assignment, centers);
        }
        std::vector<cluster> clusters(centers.size());
        for (std::size_t c = 0; c < centers.size(); ++c) {
            clusters[c].center = centers[c];
        }
        for (std::size_t i = 0; i < members.size(); ++i) {
            clusters[assignment[i]].members.push_back(members[i]);
        }
        clusters.erase(std::remove_if(clusters.begin(), clusters.end(),
                                      [](const cluster& c) { return c.members.empty(); }),
                       clusters.end());
        return clusters;
    }

private:
    // Few descriptors: each distinct one is a cluster (equal ones share it, so that no word is
    // unreachable behind an equal sibling).
    std::vector<cluster> one_cluster_per_descriptor(
        const std::vector<std::uint32_t>& members) const {
        std::vector<cluster> clusters;
        for (const std::uint32_t member : members) {
            const packed_descriptor& d = descriptors_[member];
            const auto same = std::find_if(clusters.begin(), clusters.end(),
                                           [&d](const cluster& c) { return c.center == d; });
            if (same == clusters.end()) {
                clusters.push_back(cluster{d, {member}});
            } else {
                same->members.push_back(member);
            }
        }
        return clusters;
    }

    // k-means++: the first center uniformly, each further one with probability proportional to
    // the squared distance to the nearest center chosen so far. Integer sums keep the draw exact.
    std::vector<packed_descriptor> seed_centers(const std::vector<std::uint32_t>& members,
                                                split_mix& rng) const {
        std::vector<packed_descriptor> centers;
        centers.push_back(descriptors_[members[rng.below(members.size())]]);
        std::vector<std::uint32_t> nearest_sq(members.size(),
                                              std::numeric_limits<std::uint32_t>::max());
        while (centers.size() < k_) {
            const packed_descriptor& newest = centers.back();
            parallel_for(members.size(), num_threads_, [&](std::size_t begin, std::size_t end) {
                for (std::size_t i = begin; i < end; ++i) {
                    const std::uint32_t d = distance(descriptors_[members[i]], newest);
                    nearest_sq[i] = std::min(nearest_sq[i], d * d);
                }
            });
            std::uint64_t total = 0;
            for (const std::uint32_t d_sq : nearest_sq) {
                total += d_sq;
            }
            if (total == 0) {
                // Fewer distinct descriptors than k.
                break;
            }
            const std::uint64_t target = rng.below(total);
            std::uint64_t cumulative = 0;
            std::size_t chosen = 0;
            for (; chosen < members.size(); ++chosen) {
                cumulative += nearest_sq[chosen];
                if (cumulative > target) {
                    break;
                }
            }
            centers.push_back(descriptors_[members[chosen]]);
        }
        return centers;
    }

    // Assigns each member to its nearest center (the first on a tie); true when any changed.
    bool assign(const std::vector<std::uint32_t>& members,
                const std::vector<packed_descriptor>& centers,
                std::vector<std::uint32_t>& assignment) const {
        std::atomic<bool> changed{false};
        parallel_for(members.size(), num_threads_, [&](std::size_t begin, std::size_t end) {
            bool chunk_changed = false;
            for (std::size_t i = begin; i < end; ++i) {
                const packed_descriptor& d = descriptors_[members[i]];
                std::uint32_t best = 0;
                unsigned int best_distance = distance(d, centers[0]);
                for (std::uint32_t c = 1; c < centers.size(); ++c) {
                    const unsigned int dist = distance(d, centers[c]);
                    if (dist < best_distance) {
                        best_distance = dist;
                        best = c;
                    }
                }
                if (assignment[i] != best) {
                    assignment[i] = best;
                    chunk_changed = true;
                }
            }
            if (chunk_changed) {
                changed = true;
            }
        });
        return changed;
    }

    // Per-bit majority of each cluster: a bit is set when at least half of the members have it.
    // A cluster without members keeps its center.
    void update_centers(const std::vector<std::uint32_t>& members,
                        const std::vector<std::uint32_t>& assignment,
                        std::vector<packed_descriptor>& centers) const {
        const std::size_t num_clusters = centers.size();
        std::vector<std::uint32_t> bit_counts(num_clusters * descriptor_bits, 0);
        std::vector<std::uint32_t> sizes(num_clusters, 0);
        std::mutex merge_mutex;
        parallel_for(members.size(), num_threads_, [&](std::size_t begin, std::size_t end) {
            std::vector<std::uint32_t> local_counts(num_clusters * descriptor_bits, 0);
            std::vector<std::uint32_t> local_sizes(num_clusters, 0);
            for (std::size_t i = begin; i < end; ++i) {
                const packed_descriptor& d = descriptors_[members[i]];
                std::uint32_t* counts = &local_counts[assignment[i] * descriptor_bits];
                ++local_sizes[assignment[i]];
                for (unsigned int word = 0; word < 4; ++word) {
                    for (unsigned int bit = 0; bit < 64; ++bit) {
                        counts[word * 64 + bit] += (d[word] >> bit) & 1u;
                    }
                }
            }
            const std::lock_guard<std::mutex> lock(merge_mutex);
            for (std::size_t j = 0; j < bit_counts.size(); ++j) {
                bit_counts[j] += local_counts[j];
            }
            for (std::size_t c = 0; c < num_clusters; ++c) {
                sizes[c] += local_sizes[c];
            }
        });
        for (std::size_t c = 0; c < num_clusters; ++c) {
            if (sizes[c] == 0) {
                continue;
            }
            packed_descriptor center{};
            const std::uint32_t* counts = &bit_counts[c * descriptor_bits];
            for (unsigned int word = 0; word < 4; ++word) {
                for (unsigned int bit = 0; bit < 64; ++bit) {
                    if (2 * counts[word * 64 + bit] >= sizes[c]) {
                        center[word] |= std::uint64_t{1} << bit;
                    }
                }
            }
            centers[c] = center;
        }
    }

    const std::vector<packed_descriptor>& descriptors_;
    const unsigned int k_;
    const unsigned int num_threads_;
};

// A node of the tree under construction; its index is its final node id (breadth-first order).
struct tree_node {
    std::uint32_t parent = 0;
    unsigned int level = 0;
    std::uint64_t key = 0;
    packed_descriptor descriptor{};
    std::vector<std::uint32_t> members;
    bool has_children = false;
};

cv::Mat to_mat(const packed_descriptor& d) {
    cv::Mat row(1, 32, CV_8U);
    std::memcpy(row.data, d.data(), 32);
    return row;
}

}  // namespace

bow_vocabulary_builder::bow_vocabulary_builder(const unsigned int branching_factor,
                                               const unsigned int depth, const std::uint64_t seed,
                                               const unsigned int num_threads)
    : branching_factor_(branching_factor), depth_(depth), seed_(seed), num_threads_(num_threads) {
    if (branching_factor_ < 2 || depth_ < 1) {
        throw std::invalid_argument(
            "a vocabulary needs a branching factor of at least 2 and a "
            "depth of at least 1");
    }
    if (num_threads_ == 0) {
        num_threads_ = std::max(1u, std::thread::hardware_concurrency());
    }
}

data::bow_vocabulary bow_vocabulary_builder::build(const std::vector<cv::Mat>& image_descriptors,
                                                   const progress_callback& progress) const {
    // Gather every descriptor once, remembering its image.
    std::vector<packed_descriptor> descriptors;
    std::vector<std::uint32_t> image_of;
    for (std::size_t image = 0; image < image_descriptors.size(); ++image) {
        const cv::Mat& matrix = image_descriptors[image];
        if (matrix.empty()) {
            continue;
        }
        if (matrix.depth() != CV_8U || matrix.cols * matrix.elemSize() != 32) {
            throw std::invalid_argument("training image " + std::to_string(image) +
                                        " has descriptors that are not rows of 32 bytes");
        }
        for (int r = 0; r < matrix.rows; ++r) {
            packed_descriptor d;
            std::memcpy(d.data(), matrix.ptr(r), 32);
            descriptors.push_back(d);
            image_of.push_back(static_cast<std::uint32_t>(image));
        }
    }
    if (descriptors.empty()) {
        throw std::invalid_argument("no training descriptors to build a vocabulary from");
    }
    if (descriptors.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("too many training descriptors");
    }

    // Hierarchical k-means, one level at a time; children are appended in the order of their
    // parents, so node ids come out breadth-first and children of a node are consecutive.
    std::vector<tree_node> tree(1);
    tree[0].key = mix_key(seed_, 0);
    tree[0].members.resize(descriptors.size());
    for (std::uint32_t i = 0; i < descriptors.size(); ++i) {
        tree[0].members[i] = i;
    }
    std::vector<std::uint32_t> frontier{0};
    const node_splitter serial(descriptors, branching_factor_, 1);
    const node_splitter parallel(descriptors, branching_factor_, num_threads_);
    for (unsigned int level = 0; level < depth_ && !frontier.empty(); ++level) {
        const std::string stage =
            "clustering level " + std::to_string(level + 1) + "/" + std::to_string(depth_);
        std::vector<std::vector<cluster>> splits(frontier.size());
        std::atomic<std::size_t> done{0};
        std::mutex progress_mutex;
        const auto report = [&]() {
            if (progress) {
                const std::lock_guard<std::mutex> lock(progress_mutex);
                progress(stage, done, frontier.size());
            }
        };
        std::vector<std::size_t> small;
        for (std::size_t f = 0; f < frontier.size(); ++f) {
            const tree_node& n = tree[frontier[f]];
            if (n.members.size() >= parallel_node_size) {
                splits[f] = parallel.split(n.members, n.key);
                ++done;
                report();
            } else {
                small.push_back(f);
            }
        }
        parallel_for(small.size(), num_threads_, [&](std::size_t begin, std::size_t end) {
            for (std::size_t s = begin; s < end; ++s) {
                const tree_node& n = tree[frontier[small[s]]];
                splits[small[s]] = serial.split(n.members, n.key);
                ++done;
            }
            report();
        });

        std::vector<std::uint32_t> next_frontier;
        for (std::size_t f = 0; f < frontier.size(); ++f) {
            const std::uint32_t parent = frontier[f];
            // Below the root, a node whose descriptors are all equal stays a leaf.
            if (parent != 0 && splits[f].size() < 2) {
                continue;
            }
            for (std::size_t c = 0; c < splits[f].size(); ++c) {
                tree_node child;
                child.parent = parent;
                child.level = level + 1;
                child.key = mix_key(tree[parent].key, c + 1);
                child.descriptor = splits[f][c].center;
                child.members = std::move(splits[f][c].members);
                const std::uint32_t id = static_cast<std::uint32_t>(tree.size());
                if (child.members.size() > 1 && child.level < depth_) {
                    next_frontier.push_back(id);
                }
                tree.push_back(std::move(child));
            }
            tree[parent].has_children = true;
            std::vector<std::uint32_t>().swap(tree[parent].members);
        }
        frontier = std::move(next_frontier);
    }

    // The leaves are the words, weighted 1 until the document frequencies are known.
    std::vector<data::bow_vocabulary::node> nodes(tree.size());
    for (std::size_t id = 1; id < tree.size(); ++id) {
        nodes[id].parent = tree[id].parent;
        nodes[id].descriptor = to_mat(tree[id].descriptor);
        nodes[id].is_word = !tree[id].has_children;
        nodes[id].weight = nodes[id].is_word ? 1.0 : 0.0;
    }
    tree.clear();
    const data::bow_vocabulary unweighted(branching_factor_, depth_,
                                          data::bow_vocabulary::weighting_type::tf_idf,
                                          data::bow_vocabulary::scoring_type::l1_norm, nodes);

    // N_i: the number of training images in which word i occurs, through the tree's own descent.
    const std::size_t num_images = image_descriptors.size();
    std::vector<std::uint32_t> word_of(descriptors.size());
    parallel_for(descriptors.size(), num_threads_, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            unsigned int word_id = 0;
            double weight = 0.0;
            unweighted.transform(to_mat(descriptors[i]), word_id, weight);
            word_of[i] = word_id;
        }
    });
    std::vector<std::uint32_t> document_frequency(unweighted.size(), 0);
    std::vector<std::uint32_t> last_image(unweighted.size(),
                                          std::numeric_limits<std::uint32_t>::max());
    for (std::size_t i = 0; i < descriptors.size(); ++i) {
        // Descriptors come grouped by image, so one look-back counts each image once.
        if (last_image[word_of[i]] != image_of[i]) {
            last_image[word_of[i]] = image_of[i];
            ++document_frequency[word_of[i]];
        }
    }
    if (progress) {
        progress("weighting words", num_images, num_images);
    }

    // idf = ln(N / N_i), rounded to the single precision that the file stores. Every word holds
    // at least one training descriptor that descends to it; the guard only keeps ln finite.
    const std::vector<unsigned int>& word_nodes = unweighted.get_word_nodes();
    for (std::size_t w = 0; w < word_nodes.size(); ++w) {
        const double n_i = std::max<double>(1.0, document_frequency[w]);
        const double idf = std::log(static_cast<double>(num_images) / n_i);
        nodes[word_nodes[w]].weight = static_cast<double>(static_cast<float>(idf));
    }
    return data::bow_vocabulary(branching_factor_, depth_,
                                data::bow_vocabulary::weighting_type::tf_idf,
                                data::bow_vocabulary::scoring_type::l1_norm, std::move(nodes));
}

}  // namespace tools
}  // namespace kestrel
