// The whole system as a user runs it: a rendered loop around a room, a vocabulary built from it,
// reelscan building a map, storing it, localising the same video against it and writing the
// trajectory, which is compared with the renderer's ground truth.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/command_runner.h"

namespace kestrel {
namespace {

unsigned int count_lines(const std::string& path) {
    std::ifstream stream(path);
    unsigned int lines = 0;
    for (std::string line; std::getline(stream, line);) {
        ++lines;
    }
    return lines;
}

TEST(EndToEnd, MapsStoresAndLocalisesARenderedLoop) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no display";
    }
    const testing::temporary_directory directory;
    const std::string sequence = directory.path() + "/sequence";
    const auto render = testing::run_command(testing::built_executable("render_sequence"),
                                             {"-o", sequence, "--path", "loop"});
    ASSERT_EQ(render.exit_code, 0) << render.standard_error;
    const std::string vocab = directory.path() + "/vocab.bin";
    const auto vocabulary =
        testing::run_command(testing::built_executable("build_vocabulary"),
                             {"--video", sequence + "/video.avi", "--frame-step", "5", "-k", "10",
                              "-L", "4", "--output", vocab});
    ASSERT_EQ(vocabulary.exit_code, 0) << vocabulary.standard_error;

    const std::string map_db = directory.path() + "/map.msg";
    const std::string trajectory = directory.path() + "/trajectory.txt";
    const auto run = testing::run_command(
        testing::built_executable("reelscan"),
        {"-v", vocab, "-i", sequence + "/video.avi", "-c", sequence + "/config.yaml", "-t", "full",
         "-r", "1", "-p", map_db, "--trajectory_path", trajectory, "--auto-term", "--no-sleep"},
        directory.path());
    ASSERT_EQ(run.exit_code, 0) << run.standard_error;
    // Without --eval-log the map-building run leaves no evaluation files.
    EXPECT_FALSE(std::filesystem::exists(directory.path() + "/frame_trajectory.txt"));
    EXPECT_FALSE(std::filesystem::exists(directory.path() + "/track_times.txt"));
    EXPECT_NE(run.standard_output.find("new map created with "), std::string::npos);
    EXPECT_NE(run.standard_output.find("relocalization succeeded"), std::string::npos);
    EXPECT_EQ(count_lines(trajectory), 900u);

    const std::string results = directory.path() + "/results.json";
    const auto evaluation = testing::run_command(
        testing::built_executable("evaluate_trajectory"),
        {"-g", sequence + "/groundtruth.txt", "-e", trajectory, "--json", results});
    ASSERT_EQ(evaluation.exit_code, 0) << evaluation.standard_error;
    const nlohmann::json figures = nlohmann::json::parse(std::ifstream(results));
    // The room is 8 x 6 m and the loop about 15 m long; measured: about 1 cm.
    EXPECT_GE(figures.at("tracked_fraction").get<double>(), 0.95) << figures.dump();
    EXPECT_LT(figures.at("ate").at("rmse").get<double>(), 0.05) << figures.dump();
}

}  // namespace
}  // namespace kestrel
