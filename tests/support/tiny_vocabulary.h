#ifndef KESTREL_TESTS_SUPPORT_TINY_VOCABULARY_H
#define KESTREL_TESTS_SUPPORT_TINY_VOCABULARY_H

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "kestrel/data/bow_vocabulary.h"

namespace kestrel {
namespace testing {

// The ORB descriptors of each image with the project's extractor (default parameters but for the
// keypoint budget).
std::vector<cv::Mat> extract_orb_descriptors(const std::vector<cv::Mat>& images,
                                             unsigned int max_num_keypoints = 1000);

// A small vocabulary (k = 10, L = 3 by default) trained on the ORB descriptors of a few synthetic
// textured images; it builds in about a second. The same arguments give the same vocabulary.
data::bow_vocabulary build_tiny_vocabulary(unsigned int branching_factor = 10,
                                           unsigned int depth = 3, std::uint64_t seed = 1);

// The default tiny vocabulary, built once per process.
const data::bow_vocabulary& tiny_vocabulary();

// Writes the default tiny vocabulary as a vocabulary file, for programs that read one.
void write_tiny_vocabulary_file(const std::string& path);

// Expects two vocabularies to hold the same tree: node by node the parent, children, weight, word
// and (below the root) the descriptor, and the same word nodes.
void expect_same_vocabulary(const data::bow_vocabulary& expected,
                            const data::bow_vocabulary& actual);

}  // namespace testing
}  // namespace kestrel

#endif  // KESTREL_TESTS_SUPPORT_TINY_VOCABULARY_H
