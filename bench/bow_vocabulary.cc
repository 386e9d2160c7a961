// Loading a vocabulary of a million words and quantising one image's descriptors with it.

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "kestrel/data/bow_vocabulary.h"

namespace {

using kestrel::data::bow_vocabulary;

// Builds one random vocabulary tree, saves it to a temporary file, and times reading that file
// back and transforming 2000 random descriptors with the result. Both benchmarks get the file
// through vocabulary_path() ahead of their timed loops, so whichever runs first builds and saves
// the tree without the cost entering its figure. Fixed seeds give the same tree and query
// descriptors on every run of one build.
cv::Mat random_descriptors(std::mt19937& engine, int rows) {
    cv::Mat descriptors(rows, 32, CV_8U);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int r = 0; r < rows; ++r) {
        for (int b = 0; b < 32; ++b) {
            descriptors.at<unsigned char>(r, b) = static_cast<unsigned char>(byte(engine));
        }
    }
    return descriptors;
}

// A full random tree of k = 10, L = 6 (10^6 words, 1,111,111 nodes), breadth first.
bow_vocabulary random_vocabulary() {
    constexpr unsigned int k = 10;
    constexpr unsigned int depth = 6;
    std::mt19937 engine(42);
    std::vector<bow_vocabulary::node> nodes(1);
    std::vector<unsigned int> level{0};
    std::uniform_real_distribution<double> weight(0.1, 5.0);
    for (unsigned int l = 1; l <= depth; ++l) {
        std::vector<unsigned int> next;
        const cv::Mat descriptors = random_descriptors(engine, static_cast<int>(level.size() * k));
        int row = 0;
        for (const unsigned int parent : level) {
            for (unsigned int c = 0; c < k; ++c) {
                bow_vocabulary::node n;
                n.parent = parent;
                // row() makes a header onto the level's matrix. Siblings take consecutive rows:
                // the parent at position 3 of its level gets rows 30 to 39.
                n.descriptor = descriptors.row(row++);
                n.is_word = l == depth;
                // Inner nodes weigh 0 and draw nothing from the engine; only the last level's
                // words get a random weight.
                n.weight = n.is_word ? static_cast<float>(weight(engine)) : 0.0;
                // Taken before push_back, so it is the index the node is about to get: the root is
                // 0, its children 1 to 10, their children 11 to 110. A parent therefore precedes
                // its children.
                next.push_back(static_cast<unsigned int>(nodes.size()));
                nodes.push_back(n);
            }
        }
        level = std::move(next);
    }
    return bow_vocabulary(k, depth, bow_vocabulary::weighting_type::tf_idf,
                          bow_vocabulary::scoring_type::l1_norm, std::move(nodes));
}

// The vocabulary file, written on first use and removed at exit.
class vocabulary_file {
public:
    // The process id in the name keeps benchmarks running at the same time from overwriting each
    // other's file.
    vocabulary_file()
        : path_((std::filesystem::temp_directory_path() /
                 ("kestrel_bench_vocabulary_" + std::to_string(::getpid()) + ".bin"))
                    .string()) {
        random_vocabulary().save_to_binary_file(path_);
    }
    ~vocabulary_file() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

const std::string& vocabulary_path() {
    static const vocabulary_file file;
    return file.path();
}

void bm_load_million_word_vocabulary(benchmark::State& state) {
    const std::string& path = vocabulary_path();
    for (auto _ : state) {
        // A fresh object per iteration, so its construction and destruction are timed along with
        // the load.
        bow_vocabulary voc;
        voc.load_from_binary_file(path);
        benchmark::DoNotOptimize(voc.size());
    }
}
BENCHMARK(bm_load_million_word_vocabulary)->Unit(benchmark::kMillisecond)->Iterations(5);

void bm_transform_2000_descriptors(benchmark::State& state) {
    bow_vocabulary voc;
    voc.load_from_binary_file(vocabulary_path());
    std::mt19937 engine(7);
    const cv::Mat descriptors = random_descriptors(engine, 2000);
    std::vector<cv::Mat> rows;
    // Split into one-row matrices here so that the loop below times transform() alone.
    for (int r = 0; r < descriptors.rows; ++r) {
        rows.push_back(descriptors.row(r));
    }
    kestrel::data::bow_vector bow_vec;
    kestrel::data::feature_vector feature_vec;
    for (auto _ : state) {
        voc.transform(rows, bow_vec, feature_vec, 4);
        benchmark::DoNotOptimize(bow_vec.size());
    }
}
BENCHMARK(bm_transform_2000_descriptors)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
