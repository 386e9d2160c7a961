// build_vocabulary: trains a bag-of-words vocabulary on the ORB descriptors of images and video
// frames and writes it as a vocabulary file for reelscan and stillscan.

#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <yaml-cpp/yaml.h>
#include <cxxopts.hpp>

#ifdef _WIN32
#include <io.h>
// The two names give the terminal check in progress_display one spelling on both platforms.
#define KESTREL_ISATTY _isatty
#define KESTREL_FILENO _fileno
#else
#include <unistd.h>
#define KESTREL_ISATTY isatty
#define KESTREL_FILENO fileno
#endif

#include "kestrel/feature/orb_params.h"
#include "kestrel/util/logging.h"
#include "tools/build_vocabulary/bow_vocabulary_builder.h"
#include "tools/build_vocabulary/training_set.h"

namespace {

// Options without a default_value (output, images, video, config) hold nothing when they are not
// given, so main and run test count() before reading them with as(); the others can be read
// directly.
cxxopts::Options make_options() {
    cxxopts::Options options("build_vocabulary",
                             "Builds an ORB bag-of-words vocabulary from images and videos");
    // clang-format off
    options.add_options()
        ("h,help", "produce help message")
        ("o,output", "vocabulary file to write", cxxopts::value<std::string>())
        ("i,images", "directory of training images (repeatable)",
         cxxopts::value<std::vector<std::string>>())
        ("v,video", "training video file (repeatable)", cxxopts::value<std::vector<std::string>>())
        ("k,branching-factor", "children per node",
         cxxopts::value<unsigned int>()->default_value("10"))
        ("L,depth", "levels of the tree below the root",
         cxxopts::value<unsigned int>()->default_value("6"))
        ("frame-step", "use every n-th frame of the videos",
         cxxopts::value<unsigned int>()->default_value("1"))
        ("c,config", "configuration file whose Feature. keys set the ORB extraction",
         cxxopts::value<std::string>())
        ("seed", "seed of the k-means++ draws", cxxopts::value<std::uint64_t>()->default_value("0"))
        ("threads", "worker threads, 0 for every core",
         cxxopts::value<unsigned int>()->default_value("0"));
    // clang-format on
    return options;
}

// On a terminal, one line per stage that is rewritten in place; elsewhere nothing (the log lines
// mark the stages).
class progress_display {
public:
    // The check is on stderr because show() writes there; redirecting stdout alone keeps the
    // display on.
    progress_display() : enabled_(KESTREL_ISATTY(KESTREL_FILENO(stderr)) != 0) {}
    // When run throws, unwinding ends the open line here, before main logs the error.
    ~progress_display() { finish(); }

    // Takes no lock of its own: the builder calls back from several worker threads but holds a
    // mutex around those calls, and line_ relies on that.
    void show(const std::string& text) {
        if (!enabled_) {
            return;
        }
        // The text before the first colon identifies the stage. "clustering level 1/6: 3/10"
        // followed by "clustering level 2/6: 1/40" differs there, so the old line is kept and a
        // new one begins; a change of the counts alone overwrites the line.
        if (!line_.empty() && text.compare(0, text.find(':'), line_, 0, line_.find(':')) != 0) {
            std::fputc('\n', stderr);
        }
        line_ = text;
        // The carriage return goes back to the first column and the escape sequence erases the
        // rest of the line, so a shorter text leaves no tail of a longer one.
        std::fprintf(stderr, "\r%s\033[K", text.c_str());
        std::fflush(stderr);
    }
    // Clearing line_ makes a repeated call, such as the destructor's, do nothing, and lets the
    // next show() start without an extra newline.
    void finish() {
        if (enabled_ && !line_.empty()) {
            std::fputc('\n', stderr);
            std::fflush(stderr);
            line_.clear();
        }
    }

private:
    bool enabled_;
    std::string line_;
};

// Relies on main having checked the options, and leaves exceptions to main. The result is the exit
// code of the process.
int run(const cxxopts::ParseResult& result) {
    const std::string output = result["output"].as<std::string>();
    const unsigned int k = result["branching-factor"].as<unsigned int>();
    const unsigned int depth = result["depth"].as<unsigned int>();
    unsigned int num_threads = result["threads"].as<unsigned int>();
    // Resolved here as well as in the builder because the training set and the log message need
    // the actual number; hardware_concurrency may return 0, hence the lower bound of 1.
    if (num_threads == 0) {
        num_threads = std::max(1u, std::thread::hardware_concurrency());
    }
    const kestrel::tools::bow_vocabulary_builder builder(
        k, depth, result["seed"].as<std::uint64_t>(), num_threads);

    // An unreadable configuration file throws here, before any image is read.
    const kestrel::feature::orb_params params =
        result.count("config")
            ? kestrel::feature::orb_params(YAML::LoadFile(result["config"].as<std::string>()))
            : kestrel::feature::orb_params();
    kestrel::tools::training_set training(params, result["frame-step"].as<unsigned int>(),
                                          num_threads);
    progress_display display;
    const auto show_images = [&display](std::size_t n) {
        display.show(fmt::format("describing images: {}", n));
    };
    if (result.count("images")) {
        // Directories come before videos whatever their order on the command line. The seeded
        // draws pick descriptors by position, so reordering the inputs can change the vocabulary
        // even with the same seed.
        for (const std::string& directory : result["images"].as<std::vector<std::string>>()) {
            spdlog::info("reading images of {}", directory);
            training.add_image_directory(directory, show_images);
        }
    }
    if (result.count("video")) {
        for (const std::string& video : result["video"].as<std::vector<std::string>>()) {
            spdlog::info("reading frames of {}", video);
            training.add_video(video, show_images);
        }
    }
    // Ends the rewritten line so that the log message starts on its own.
    display.finish();
    spdlog::info("{} training images, {} descriptors", training.descriptors().size(),
                 training.num_descriptors());
    // build() would throw on an empty set; stopping here gives the user a hint instead.
    if (training.num_descriptors() == 0) {
        spdlog::critical(
            "no descriptors to train on: give image directories or videos with "
            "texture");
        return 1;
    }

    spdlog::info("clustering with k = {}, L = {} on {} threads", k, depth, num_threads);
    // The callback may run on the builder's threads while this one waits for them, so nothing else
    // uses the display meanwhile.
    const kestrel::data::bow_vocabulary vocabulary =
        builder.build(training.descriptors(),
                      [&display](const std::string& stage, std::size_t done, std::size_t total) {
                          display.show(fmt::format("{}: {}/{}", stage, done, total));
                      });
    display.finish();
    // The output path is first used here, so a failure during training leaves an existing file as
    // it was.
    vocabulary.save_to_binary_file(output);
    spdlog::info("wrote {} words ({} nodes) to {}", vocabulary.size(),
                 vocabulary.get_nodes().size(), output);
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    auto options = make_options();
    // Declared outside the try block because run needs it after parsing.
    cxxopts::ParseResult result;
    try {
        result = options.parse(argc, argv);
        // Handled before the required options are checked, so that --help works alone.
        if (result.count("help")) {
            std::cout << options.help() << std::endl;
            return 0;
        }
        if (!result.count("output")) {
            throw std::invalid_argument("Option 'output' is required");
        }
        if (!result.count("images") && !result.count("video")) {
            throw std::invalid_argument("Give at least one of the options 'images' and 'video'");
        }
        if (result["frame-step"].as<unsigned int>() == 0) {
            throw std::invalid_argument("Option 'frame-step' must be at least 1");
        }
        // The same limits as in the builder's constructor, tested here so that a violation prints
        // the help text.
        if (result["branching-factor"].as<unsigned int>() < 2 ||
            result["depth"].as<unsigned int>() < 1) {
            throw std::invalid_argument(
                "Options 'branching-factor' and 'depth' must be at least 2 and 1");
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl << std::endl << options.help() << std::endl;
        return 1;
    }
    kestrel::util::setup_logging(false);
    try {
        return run(result);
    } catch (const std::exception& e) {
        spdlog::critical("{}", e.what());
        return 1;
    }
}
