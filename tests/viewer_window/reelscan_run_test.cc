#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/command_runner.h"
#include "tests/support/eventually.h"
#include "tests/support/rendered_run_input.h"

namespace kestrel {
namespace {

// A short video that a run tracks and the files it needs, in a temporary directory.
class run_files {
public:
    explicit run_files(const unsigned int num_frames = 90)
        : input(num_frames),
          directory(input.directory),
          video(input.video()),
          vocab(input.vocab()) {}

    std::string config(const std::string& key = "", const std::string& value = "") const {
        return input.config(key, value);
    }

    testing::rendered_run_input input;
    const testing::temporary_directory& directory;
    const std::string video;
    const std::string vocab;
};

// Failures of a run end the program in order with the reason on standard error and exit code 1.
TEST(ReelscanRun, RunFailuresEndWithExitCodeOne) {
    const run_files files;
    struct case_t {
        std::vector<std::string> extra_arguments;
        std::string config_key;
        std::string config_value;
        std::string message;
    };
    const std::string bad_mask = files.directory.path() + "/small_mask.png";
    testing::run_command("/usr/bin/ffmpeg",
                         {"-loglevel", "error", "-f", "lavfi", "-i", "color=white:size=320x240",
                          "-frames:v", "1", bad_mask});
    const std::string not_an_image = files.directory.write_file("mask.png", "not an image");
    const std::string missing = files.directory.path() + "/missing.png";
    const std::vector<case_t> cases = {
        {{"--mask", missing}, "", "", "mask file " + missing + " does not exist\n"},
        {{"--mask", not_an_image}, "", "", "mask file " + not_an_image + " is not an image\n"},
        {{},
         "Camera.cols",
         "800",
         "frame 0 of " + files.video +
             " is 640 x 480 pixels but Camera.cols x Camera.rows is 800 x 480\n"},
        {{}, "PangolinViewer.color_scheme", "blue", "undefined color scheme: blue\n"},
        {{}, "Camera.fps", "25", "fps set error, the video FPS is 30\n"},
        {{"--mask", bad_mask},
         "",
         "",
         "mask file " + bad_mask + " is 320 x 240 pixels but the frame is 640 x 480\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> arguments = {
            "-v",        files.vocab, "-i",
            files.video, "-c",        files.config(c.config_key, c.config_value),
            "-t",        "slam",      "--auto-term",
            "--no-sleep"};
        arguments.insert(arguments.end(), c.extra_arguments.begin(), c.extra_arguments.end());
        const auto run = testing::run_command(testing::built_executable("reelscan"), arguments);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_NE(run.standard_error.find(c.message), std::string::npos) << run.standard_error;
    }
}

// A video that cannot be opened fails the frame-rate check with a rate of 0, after a line that
// names the file; one that stops decoding early stores its results and then says how many frames
// it could read, with exit code 1.
TEST(ReelscanRun, UnreadableVideosAreReported) {
    const run_files files(60);
    const std::string missing = files.directory.path() + "/missing.avi";
    const auto unopened = testing::run_command(
        testing::built_executable("reelscan"),
        {"-v", files.vocab, "-i", missing, "-c", files.config(), "-t", "slam"});
    EXPECT_EQ(unopened.exit_code, 1);
    EXPECT_EQ(unopened.standard_error, "fps set error, the video FPS is 0\n");
    EXPECT_NE(unopened.standard_output.find("cannot open the video file " + missing),
              std::string::npos)
        << unopened.standard_output;

    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no display";
    }
    // The file cut before the 8th frame chunk tag, so that 7 frames remain while the header still
    // announces 60.
    std::ifstream whole(files.video, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(whole)),
                            std::istreambuf_iterator<char>());
    std::size_t cut = 0;
    for (int chunk = 0; chunk < 8; ++chunk) {
        cut = bytes.find("00dc", cut + 1);
        ASSERT_NE(cut, std::string::npos);
    }
    const std::string truncated = files.directory.write_file("truncated.avi", bytes.substr(0, cut));
    const std::string map_db = files.directory.path() + "/map.msg";
    const auto run =
        testing::run_command(testing::built_executable("reelscan"),
                             {"-v", files.vocab, "-i", truncated, "-c", files.config(), "-t",
                              "slam", "-r", "1", "--auto-term", "--no-sleep", "-p", map_db});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.standard_output.find("frame number: 60\n"), std::string::npos)
        << run.standard_output;
    EXPECT_NE(run.standard_error.find("only 7 of the 60 frames of " + truncated + " could be read"),
              std::string::npos)
        << run.standard_error;
    EXPECT_TRUE(std::filesystem::exists(map_db));
}

// The temporary files of map saves in `directory`.
std::vector<std::string> temporary_files_beside(const std::string& directory) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (entry.path().extension() == ".tmp") {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

// SIGINT or SIGTERM ends a mapping run as the viewer's Terminate does: the map is stored and the
// program ends with exit code 0. A second signal ends it at once with 128 + its number, keeping
// the previous map and leaving no temporary file.
TEST(ReelscanRun, SignalsEndTheRunInOrder) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no display";
    }
    const run_files files;
    const std::string config = files.config();
    const auto start = [&](const std::string& map_db) {
        return std::make_unique<testing::running_command>(
            testing::built_executable("reelscan"),
            std::vector<std::string>{"-v", files.vocab, "-i", files.video, "-c", config, "-t",
                                     "slam", "--no-sleep", "-r", "100000", "-p", map_db});
    };
    // Mapping has reached its second pass.
    const auto wait_for_mapping = [](const testing::running_command& run) {
        return testing::eventually(
            [&] {
                return run.standard_output_so_far().find("run slam step in repeat time :2/") !=
                       std::string::npos;
            },
            std::chrono::milliseconds(120000));
    };

    for (const int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal_number);
        const std::string map_db =
            files.directory.path() + "/map" + std::to_string(signal_number) + ".msg";
        const auto run = start(map_db);
        ASSERT_TRUE(wait_for_mapping(*run));
        run->send_signal(signal_number);
        const auto result = run->wait();
        EXPECT_EQ(result.exit_code, 0) << result.standard_error;
        EXPECT_NE(result.standard_output.find("save the MessagePack file of database to " + map_db),
                  std::string::npos)
            << result.standard_output;
        EXPECT_GT(std::filesystem::file_size(map_db), 0u);
        EXPECT_NE(result.standard_output.find("median tracking time: "), std::string::npos);
    }

    // Stopped, the program receives both signals together when it continues.
    const std::string map_db = files.directory.write_file("previous.msg", "previous map");
    const auto run = start(map_db);
    ASSERT_TRUE(wait_for_mapping(*run));
    run->send_signal(SIGSTOP);
    run->send_signal(SIGINT);
    run->send_signal(SIGTERM);
    run->send_signal(SIGCONT);
    const auto result = run->wait();
    EXPECT_TRUE(result.exit_code == 128 + SIGINT || result.exit_code == 128 + SIGTERM)
        << result.exit_code;
    EXPECT_NE(result.standard_output.find("received again: ending at once"), std::string::npos)
        << result.standard_output;
    std::ifstream previous(map_db);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(previous), {}), "previous map");
    EXPECT_TRUE(temporary_files_beside(files.directory.path()).empty());
}

// reelscan over a short video on the virtual display: both windows open, the video's properties
// and the tracking-time statistics are printed, and the run ends by itself with exit code 0.
TEST(ReelscanRun, MapBuildingRunEndsWithAutoTerm) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no display";
    }
    const run_files files;
    const std::string& video = files.video;
    const std::string& vocab = files.vocab;
    const std::string config = files.config();

    testing::command_result run;
    std::atomic<bool> finished{false};
    std::thread runner([&] {
        run = testing::run_command(testing::built_executable("reelscan"),
                                   {"-v", vocab, "-i", video, "-c", config, "-t", "slam",
                                    "--auto-term", "--no-sleep", "--repeat-times", "3"});
        finished = true;
    });
    bool saw_map_window = false;
    bool saw_frame_window = false;
    while (!finished && !(saw_map_window && saw_frame_window)) {
        const auto tree = testing::run_command("/usr/bin/xwininfo", {"-root", "-tree"});
        saw_map_window |=
            tree.standard_output.find("\"PangolinViewer: Map Viewer\"") != std::string::npos;
        saw_frame_window |=
            tree.standard_output.find("\"PangolinViewer: Frame Viewer\"") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    runner.join();

    EXPECT_EQ(run.exit_code, 0) << run.standard_error;
    EXPECT_TRUE(saw_map_window);
    EXPECT_TRUE(saw_frame_window);
    for (const char* line :
         {"fps:30\n", "frame number: 90\n", "frame height: 480\n", "frame width: 640\n",
          "median tracking time: ", "mean tracking time: "}) {
        EXPECT_NE(run.standard_output.find(line), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace kestrel
