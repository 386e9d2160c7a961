/*
 * Checks what the stillscan program refuses, and in which order, by running it and reading its
 * exit code and both output streams. A second test covers reelscan and stillscan together: the
 * checks on map, trajectory and evaluation files that each run type makes before any work starts.
 * Every run here is meant to fail with exit code 1, so the tests rely on the exact message to tell
 * the causes apart, and on absent log lines to show that nothing later was reached.
 */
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

// Serves the first test only. The second one picks the program for each case and sets a working
// directory, so it calls run_command() itself.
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
    // These options belong to reelscan, which reads a video; the help of stillscan must not offer
    // them.
    EXPECT_EQ(help.standard_error.find("--video-path"), std::string::npos);
    EXPECT_EQ(help.standard_error.find("--downsample_scalar"), std::string::npos);
    // Help is answered before the values are checked.
    const command_result help_with_invalid = run_stillscan({"--help", "--frame-skip", "0"});
    EXPECT_EQ(help_with_invalid.exit_code, 1);
    EXPECT_EQ(help_with_invalid.standard_error, help.standard_error);

    const command_result missing = run_stillscan({"-v", "vocab.bin", "-c", "config.yaml"});
    EXPECT_EQ(missing.exit_code, 1);
    // The layout is the one reelscan uses for option errors: message, empty line, help. The
    // missing option here is -i.
    EXPECT_EQ(missing.standard_error, "invalid arguments\n\n" + help.standard_error);

    const testing::temporary_directory directory;
    const std::string config =
        directory.write_file("config.yaml", testing::perspective_camera_yaml());
    // The temporary directory doubles as the image directory. It exists, so the cases below cannot
    // fail on a missing directory and must be refused for their type.
    const std::vector<std::string> base = {"-v", "vocab.bin", "-i", directory.path(), "-c", config};
    struct case_t {
        std::vector<std::string> extra;
        std::string message;
    };
    // Unlike reelscan, stillscan has no default type, so leaving out -t is an error whose message
    // names nothing after the colon. "full" and "slam" are types of reelscan and are unknown here.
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
    // A log that mentions the vocabulary would mean that loading had begun before the option was
    // checked.
    EXPECT_EQ(no_path.standard_output.find("vocabulary"), std::string::npos);

    // A missing image directory is reported before the system is built.
    const command_result no_directory = run_stillscan(
        {"-v", "vocab.bin", "-i", directory.path() + "/none", "-c", config, "-t", "map"});
    // The text is that of the exception image_sequence throws, followed by a line break. No
    // vocab.bin was created, so the directory has to be checked before the vocabulary is missed.
    EXPECT_EQ(no_directory.exit_code, 1);
    EXPECT_EQ(no_directory.standard_error,
              "directory " + directory.path() + "/none does not exist\n");
}

// What a run type needs is checked before anything else is read (here the vocabulary, the video
// and the images do not exist): an option that the run type needs and that is absent names the
// option; a map that cannot be stored or loaded, a trajectory or evaluation file that cannot be
// written gives the option and the reason. Exit code 1, no run started, no file left behind.
TEST(DriverRunFiles, WhatARunNeedsIsCheckedBeforeTheRun) {
    const testing::temporary_directory directory;
    const std::string config =
        directory.write_file("config.yaml", testing::perspective_camera_yaml());
    // An empty file is enough: it can be opened, and each case that uses it is refused because of
    // the trajectory option before the content of the map matters.
    const std::string map = directory.write_file("map.msg", "");
    // Only the path is made here. The file must still be absent after all the runs, which the
    // count at the end checks.
    const std::string trajectory = directory.path() + "/trajectory.txt";
    const std::string missing = directory.path() + "/missing/file";
    // A working directory whose evaluation file cannot be replaced, being a directory.
    const std::string occupied = directory.path() + "/occupied";
    // Creates both levels at once: the working directory and, inside it, a directory that has the
    // name of the evaluation file.
    std::filesystem::create_directories(occupied + "/track_times.txt");
    // working_directory is filled in only for the --eval-log case, because that file has no path
    // option and is placed in the directory the program runs in.
    struct case_t {
        std::string program;
        std::vector<std::string> extra;
        std::string message;
        std::string working_directory;
    };
    const std::string needs = "Option 'trajectory_path' is required with recon-type ";
    const std::string needs_map = "Option 'map-db' is required with recon-type ";
    // The first five cases lack an option, the others name a path that cannot be used. The second
    // case gives no -t and expects the message for 'full', the default of reelscan. "slam" and
    // "map" store a map, so their message says "write"; "localization" and "trajectory" load one,
    // so theirs says "read".
    const std::vector<case_t> cases = {
        {"reelscan", {"-t", "full", "-p", map}, needs + "'full'", ""},
        {"reelscan", {"-p", map}, needs + "'full'", ""},
        {"reelscan", {"-t", "full", "--trajectory_path", trajectory}, needs_map + "'full'", ""},
        {"reelscan",
         {"-t", "localization", "--trajectory_path", trajectory, "-p", ""},
         needs_map + "'localization'",
         ""},
        {"stillscan", {"-t", "trajectory", "-p", map}, needs + "'trajectory'", ""},
        {"stillscan",
         {"-t", "trajectory", "--trajectory_path", trajectory},
         needs_map + "'trajectory'",
         ""},
        {"reelscan",
         {"-t", "slam", "-p", missing},
         "Option 'map-db': cannot write the map database to " + missing +
             ": No such file or directory",
         ""},
        {"stillscan",
         {"-t", "map", "-p", directory.path()},
         "Option 'map-db': cannot write the map database to " + directory.path() +
             ": Is a directory",
         ""},
        {"reelscan",
         {"-t", "localization", "-p", missing, "--trajectory_path", trajectory},
         "Option 'map-db': cannot read the map database at " + missing +
             ": No such file or directory",
         ""},
        {"stillscan",
         {"-t", "trajectory", "-p", directory.path(), "--trajectory_path", trajectory},
         "Option 'map-db': cannot read the map database at " + directory.path() +
             ": Is a directory",
         ""},
        {"reelscan",
         {"-t", "full", "-p", map, "--trajectory_path", missing},
         "Option 'trajectory_path': cannot write the trajectory to " + missing +
             ": No such file or directory",
         ""},
        {"stillscan",
         {"-t", "trajectory", "-p", map, "--trajectory_path", missing},
         "Option 'trajectory_path': cannot write the trajectory to " + missing +
             ": No such file or directory",
         ""},
        {"stillscan",
         {"-t", "map", "--eval-log"},
         "Option 'eval-log': cannot write the tracking times to " + occupied +
             "/track_times.txt: Is a directory",
         occupied},
    };
    for (const auto& c : cases) {
        std::string trace = c.program;
        for (const auto& argument : c.extra) {
            trace += " " + argument;
        }
        // Two programs share the loop, so the trace holds the program's name and the extra
        // options; the message alone would not identify the case.
        SCOPED_TRACE(trace);
        std::vector<std::string> arguments = {"-v", "vocab.bin", "-i", "input", "-c", config};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        const command_result result = testing::run_command(testing::built_executable(c.program),
                                                           arguments, c.working_directory);
        EXPECT_EQ(result.exit_code, 1);
        // Compares only the start of the stream, since more text, such as the help, may follow.
        // The size + 1 takes in the line break, so a message that goes on beyond the expected text
        // fails.
        EXPECT_EQ(result.standard_error.substr(0, c.message.size() + 1), c.message + "\n")
            << result.standard_error;
        EXPECT_EQ(result.standard_output.find("called to reconstruct"), std::string::npos)
            << result.standard_output;
    }
    // The three entries are config.yaml, map.msg and occupied. The iterator does not descend, so
    // what lies inside occupied is not counted; a trajectory.txt left by a run would make the
    // count 4.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.path()),
                            std::filesystem::directory_iterator()),
              3);
}

}  // namespace
}  // namespace kestrel
