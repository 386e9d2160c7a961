#ifndef KESTREL_TOOLS_BUILD_VOCABULARY_BOW_VOCABULARY_BUILDER_H
#define KESTREL_TOOLS_BUILD_VOCABULARY_BOW_VOCABULARY_BUILDER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "kestrel/data/bow_vocabulary.h"

namespace kestrel {
namespace tools {

// Trains a bag-of-words vocabulary from the ORB descriptors of a set of images by hierarchical
// k-means: the descriptors of a node are split into at most k clusters (k-means++ seeding, Hamming
// distance, centroids by per-bit majority) down to depth L, and the leaves become the words. Each
// word is weighted by its inverse document frequency ln(N / N_i), N the number of training images
// and N_i the number of those in which the word occurs. The result depends only on the input and
// the seed, not on the number of threads.
class bow_vocabulary_builder {
public:
    // Called with a stage name, the work done in that stage and its total.
    using progress_callback =
        std::function<void(const std::string& stage, std::size_t done, std::size_t total)>;

    // num_threads 0 uses every core. Throws std::invalid_argument unless k >= 2 and L >= 1.
    bow_vocabulary_builder(unsigned int branching_factor = 10, unsigned int depth = 6,
                           std::uint64_t seed = 0, unsigned int num_threads = 0);

    // One descriptor matrix (rows of 32 CV_8U bytes) per training image; images without
    // descriptors count as documents too. The vocabulary weights by TF-IDF and scores by L1.
    // Throws std::invalid_argument when there is no descriptor at all or a matrix is not made of
    // 32-byte rows.
    data::bow_vocabulary build(const std::vector<cv::Mat>& image_descriptors,
                               const progress_callback& progress = progress_callback()) const;

    unsigned int get_branching_factor() const { return branching_factor_; }
    unsigned int get_depth_levels() const { return depth_; }

private:
    unsigned int branching_factor_;
    unsigned int depth_;
    std::uint64_t seed_;
    unsigned int num_threads_;
};

}  // namespace tools
}  // namespace kestrel

#endif  // KESTREL_TOOLS_BUILD_VOCABULARY_BOW_VOCABULARY_BUILDER_H
