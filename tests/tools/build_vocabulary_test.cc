/*
 * Runs the build_vocabulary executable as a separate process and judges it by its exit code, its
 * printed text and the file it leaves. One test feeds it a directory of rendered images and
 * repeats the training in this process to compare the trees, another feeds it an encoded video,
 * and the last gives it arguments it has to refuse. Inputs and outputs live in a temporary
 * directory made by each test.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "kestrel/data/bow_vocabulary.h"
#include "tests/support/command_runner.h"
#include "tests/support/textured_views.h"
#include "tests/support/tiny_vocabulary.h"
#include "tools/build_vocabulary/bow_vocabulary_builder.h"

namespace kestrel {
namespace {

using data::bow_vector;
using data::bow_vocabulary;

// Turns one image's descriptor matrix into a bag-of-words vector. The vocabulary takes a list of
// single descriptors, so the matrix is split into one-row headers, which share its memory and copy
// no descriptor bytes.
bow_vector bow_of(const bow_vocabulary& voc, const cv::Mat& descriptors) {
    std::vector<cv::Mat> rows;
    for (int r = 0; r < descriptors.rows; ++r) {
        rows.push_back(descriptors.row(r));
    }
    bow_vector bow_vec;
    voc.transform(rows, bow_vec);
    return bow_vec;
}

TEST(build_vocabulary_tool, two_hundred_frames_give_a_file_that_reads_back_and_tells_views_apart) {
    constexpr unsigned int num_views = 10;
    constexpr unsigned int frames_per_view = 20;
    const std::vector<cv::Mat> frames =
        testing::render_textured_views(num_views, frames_per_view, 21);
    const testing::temporary_directory directory;
    const std::string images = directory.path() + "/images";
    ASSERT_TRUE(std::filesystem::create_directory(images));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // PNG is lossless, so the tool reads back exactly the pixels that the in-process training
        // uses. The zero-padded number makes sorting by name follow the order of the frames.
        ASSERT_TRUE(cv::imwrite(fmt::format("{}/frame_{:03d}.png", images, i), frames[i]));
    }
    const std::string output = directory.path() + "/vocabulary.bin";
    // The values for -k, -L, --seed and --threads are repeated in the in-process builder below.
    // Change them together, or the two trees stop being comparable.
    const testing::command_result run =
        testing::run_command(testing::built_executable("build_vocabulary"),
                             {"--images", images, "--output", output, "-k", "10", "-L", "3",
                              "--seed", "5", "--threads", "4"});
    ASSERT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;
    EXPECT_NE(run.standard_output.find("200 training images"), std::string::npos)
        << run.standard_output;

    bow_vocabulary loaded;
    loaded.load_from_binary_file(output);
    // The same training in this process: the file holds exactly that tree.
    const std::vector<cv::Mat> descriptors = testing::extract_orb_descriptors(frames, 2000);
    const bow_vocabulary built = tools::bow_vocabulary_builder(10, 3, 5, 4).build(descriptors);
    EXPECT_EQ(loaded.get_branching_factor(), 10u);
    EXPECT_EQ(loaded.get_depth_levels(), 3u);
    EXPECT_EQ(loaded.get_weighting_type(), bow_vocabulary::weighting_type::tf_idf);
    EXPECT_EQ(loaded.get_scoring_type(), bow_vocabulary::scoring_type::l1_norm);
    EXPECT_GT(loaded.size(), 500u);
    testing::expect_same_vocabulary(built, loaded);

    // Frame 0 of each view against frame 1 of the same view and frame 0 of every other view.
    std::vector<bow_vector> first(num_views);
    std::vector<bow_vector> second(num_views);
    for (unsigned int v = 0; v < num_views; ++v) {
        // Frames are stored view by view, 20 in a row: view 3 begins at index 60, and its second
        // frame is 61.
        first[v] = bow_of(loaded, descriptors[v * frames_per_view]);
        second[v] = bow_of(loaded, descriptors[v * frames_per_view + 1]);
    }
    for (unsigned int v = 0; v < num_views; ++v) {
        const double same = loaded.score(first[v], second[v]);
        double best_other = 0.0;
        for (unsigned int w = 0; w < num_views; ++w) {
            if (w != v) {
                // Both frames of each other view compete, so the score within a view has to beat
                // the highest of 9 * 2 = 18 scores, strictly.
                best_other = std::max({best_other, loaded.score(first[v], first[w]),
                                       loaded.score(first[v], second[w])});
            }
        }
        EXPECT_GT(same, best_other) << "view " << v;
    }
}

TEST(build_vocabulary_tool, trains_on_every_nth_video_frame) {
    const std::vector<cv::Mat> frames = testing::render_textured_views(2, 15, 4, 320, 240);
    const testing::temporary_directory directory;
    // The three-digit file names have to match the %03d pattern handed to ffmpeg below.
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ASSERT_TRUE(
            cv::imwrite(fmt::format("{}/frame_{:03d}.png", directory.path(), i), frames[i]));
    }
    // Encoded by ffmpeg, which the project installs for its video tests.
    const std::string video = directory.path() + "/scene.avi";
    const testing::command_result encode =
        testing::run_command("/usr/bin/ffmpeg", {"-loglevel", "error", "-framerate", "10", "-i",
                                                 directory.path() + "/frame_%03d.png", "-c:v",
                                                 "mjpeg", "-q:v", "2", video});
    // A failed encoding says nothing about the tool, so the test is skipped rather than failed.
    // GTEST_SKIP returns from the test here.
    if (encode.exit_code != 0) {
        GTEST_SKIP() << "ffmpeg could not encode the video: " << encode.standard_error;
    }
    const std::string output = directory.path() + "/vocabulary.bin";
    // Motion JPEG is lossy and no seed is given, so this run is checked by its image count and
    // vocabulary size, not against an exact tree. With k = 5 and L = 2 there can be at most 25
    // words.
    const testing::command_result run = testing::run_command(
        testing::built_executable("build_vocabulary"),
        {"--video", video, "--frame-step", "3", "--output", output, "-k", "5", "-L", "2"});
    ASSERT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;
    // Two views of 15 frames make 30, and every third one, 0, 3, up to 27, leaves 10.
    EXPECT_NE(run.standard_output.find("10 training images"), std::string::npos)
        << run.standard_output;
    bow_vocabulary loaded;
    loaded.load_from_binary_file(output);
    EXPECT_GT(loaded.size(), 5u);
}

TEST(build_vocabulary_tool, refuses_runs_that_cannot_train) {
    const testing::temporary_directory directory;
    const std::string output = directory.path() + "/vocabulary.bin";
    const std::string empty = directory.path() + "/empty";
    ASSERT_TRUE(std::filesystem::create_directory(empty));
    // The first two cases lack an output and an image source in turn: one names only where to
    // write, the other only where to read. The rest name both, with a source that is missing or
    // empty, and the last two add an option value out of range.
    const std::vector<std::vector<std::string>> cases = {
        {"--output", output},
        {"--images", empty},
        {"--images", directory.path() + "/missing", "--output", output},
        {"--images", empty, "--output", output},
        {"--video", directory.path() + "/missing.avi", "--output", output},
        {"--images", empty, "--output", output, "-k", "1"},
        {"--images", empty, "--output", output, "--frame-step", "0"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments.back());
        const testing::command_result run =
            testing::run_command(testing::built_executable("build_vocabulary"), arguments);
        EXPECT_EQ(run.exit_code, 1) << run.standard_output << run.standard_error;
        // All cases share one output path, so a file left behind by any of them would also fail
        // the cases after it.
        EXPECT_FALSE(std::ifstream(output).good());
    }
}

}  // namespace
}  // namespace kestrel
