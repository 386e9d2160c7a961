#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/camera_yaml.h"
#include "tests/support/command_runner.h"

namespace kestrel {
namespace {

using testing::command_result;

command_result run_stillscan(const std::vector<std::string>& arguments) {
    return testing::run_command(testing::built_executable("stillscan"), arguments);
}

TEST(StillscanCommandLine, OptionsAndReconstructionTypes) {
    const command_result help = run_stillscan({"--help"});
    EXPECT_EQ(help.exit_code, 1);
    for (const char* text : {"--img-dir", "directory path which contains images",
                             "[map|trajectory|full]", "(default: 10)"}) {
        EXPECT_NE(help.standard_error.find(text), std::string::npos) << text;
    }
    EXPECT_EQ(help.standard_error.find("--video-path"), std::string::npos);
    EXPECT_EQ(help.standard_error.find("--downsample_scalar"), std::string::npos);
    // Help is answered before the values are checked.
    const command_result help_with_invalid = run_stillscan({"--help", "--frame-skip", "0"});
    EXPECT_EQ(help_with_invalid.exit_code, 1);
    EXPECT_EQ(help_with_invalid.standard_error, help.standard_error);

    const command_result missing = run_stillscan({"-v", "vocab.bin", "-c", "config.yaml"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.standard_error, "invalid arguments\n\n" + help.standard_error);

    const testing::temporary_directory directory;
    const std::string config =
        directory.write_file("config.yaml", testing::perspective_camera_yaml());
    const std::vector<std::string> base = {"-v", "vocab.bin", "-i", directory.path(), "-c", config};
    struct case_t {
        std::vector<std::string> extra;
        std::string message;
    };
    const std::vector<case_t> cases = {
        {{}, "Invalid reconstruction type: \n"},
        {{"-t", "full"}, "Invalid reconstruction type: full\n"},
        {{"-t", "slam"}, "Invalid reconstruction type: slam\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = base;
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        const command_result result = run_stillscan(arguments);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.standard_error, c.message);
    }

    // "trajectory" needs the trajectory path before the vocabulary is loaded.
    std::vector<std::string> trajectory = base;
    trajectory.insert(trajectory.end(), {"-t", "trajectory"});
    const command_result no_path = run_stillscan(trajectory);
    EXPECT_EQ(no_path.exit_code, 1);
    EXPECT_NE(no_path.standard_error.find("trajectory_path"), std::string::npos);
    EXPECT_EQ(no_path.standard_output.find("vocabulary"), std::string::npos);

    // A missing image directory is reported before the system is built.
    const command_result no_directory = run_stillscan(
        {"-v", "vocab.bin", "-i", directory.path() + "/none", "-c", config, "-t", "map"});
    EXPECT_EQ(no_directory.exit_code, 1);
    EXPECT_EQ(no_directory.standard_error,
              "directory " + directory.path() + "/none does not exist\n");
}

// A map path that cannot be written fails both drivers' map-building runs with the reason before
// anything else is read (here the vocabulary, the video and the images do not exist), and leaves
// no file behind.
TEST(DriverMapPath, UnwritableMapPathsFailBeforeTheRun) {
    const testing::temporary_directory directory;
    const std::string config =
        directory.write_file("config.yaml", testing::perspective_camera_yaml());
    struct case_t {
        std::string map_db;
        std::string reason;
    };
    const std::vector<case_t> cases = {
        {directory.path() + "/missing/map.msg", "No such file or directory"},
        {directory.path(), "Is a directory"},
    };
    for (const std::string program : {"reelscan", "stillscan"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(program + " " + c.map_db);
            const command_result result =
                testing::run_command(testing::built_executable(program),
                                     {"-v", "vocab.bin", "-i", "input", "-c", config, "-t",
                                      program == "reelscan" ? "slam" : "map", "-p", c.map_db});
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_EQ(result.standard_error,
                      "cannot write the map database to " + c.map_db + ": " + c.reason + "\n");
        }
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.path()),
                            std::filesystem::directory_iterator()),
              1);
}

}  // namespace
}  // namespace kestrel
