// Fuzz target of the vocabulary file reader: any file either loads or throws a std::exception,
// and a loaded vocabulary quantises descriptors without leaving its tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <vector>

#include <opencv2/core.hpp>

#include "fuzz/fuzz_input_file.h"
#include "kestrel/data/bow_vector.h"
#include "kestrel/data/bow_vocabulary.h"
#include "kestrel/data/feature_vector.h"

namespace {

// Descriptors whose descents take different branches: all zeros, all ones and a mixed one.
std::vector<cv::Mat> probe_descriptors() {
    std::vector<cv::Mat> rows;
    for (const int fill : {0x00, 0xff, 0x5a}) {
        rows.emplace_back(1, 32, CV_8U, cv::Scalar(fill));
    }
    return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const kestrel::fuzz::fuzz_input_file input;
    static const std::vector<cv::Mat> descriptors = probe_descriptors();
    input.write(data, size);

    kestrel::data::bow_vocabulary vocab;
    try {
        vocab.load_from_binary_file(input.path());
    } catch (const std::exception&) {
        return 0;
    }
    // The reader refuses files without words.
    if (vocab.empty()) {
        std::abort();
    }
    kestrel::data::bow_vector bow_vec;
    kestrel::data::feature_vector feature_vec;
    vocab.transform(descriptors, bow_vec, feature_vec, 1);
    for (const auto& word_weight : bow_vec) {
        if (word_weight.first >= vocab.size()) {
            std::abort();
        }
    }
    return 0;
}
