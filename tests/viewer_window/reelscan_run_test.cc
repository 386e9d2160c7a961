#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/camera_yaml.h"
#include "tests/support/command_runner.h"
#include "tests/support/tiny_vocabulary.h"

namespace kestrel {
namespace {

// A short test video and the files a run needs, in a temporary directory.
class run_files {
public:
    explicit run_files(const std::string& rate = "30", const std::string& frames = "90") {
        video = directory.path() + "/video.avi";
        const auto encode = testing::run_command(
            "/usr/bin/ffmpeg",
            {"-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=640x480:rate=" + rate,
             "-frames:v", frames, "-c:v", "mjpeg", "-q:v", "3", video});
        EXPECT_EQ(encode.exit_code, 0) << encode.standard_error;
        vocab = directory.path() + "/vocab.bin";
        testing::write_tiny_vocabulary_file(vocab);
    }

    std::string config(const std::string& key = "", const std::string& value = "") const {
        return directory.write_file(
            "config.yaml", testing::with_key(testing::perspective_camera_yaml(), key, value));
    }

    testing::temporary_directory directory;
    std::string video;
    std::string vocab;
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
    const std::vector<case_t> cases = {
        {{}, "PangolinViewer.color_scheme", "blue", "undefined color scheme: blue\n"},
        {{}, "Camera.fps", "25", "fps set error, the video FPS is 30\n"},
        {{"--mask", bad_mask},
         "",
         "",
         "the mask image is 320 x 240 pixels but the frame is 640 x 480\n"},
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

// reelscan over a short video on the virtual display: both windows open, the video's properties
// and the tracking-time statistics are printed, and the run ends by itself with exit code 0.
TEST(ReelscanRun, MapBuildingRunEndsWithAutoTerm) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no display";
    }
    const testing::temporary_directory directory;
    const std::string video = directory.path() + "/video.avi";
    const auto encode =
        testing::run_command("/usr/bin/ffmpeg", {"-loglevel", "error", "-f", "lavfi", "-i",
                                                 "testsrc=size=640x480:rate=30", "-frames:v", "90",
                                                 "-c:v", "mjpeg", "-q:v", "3", video});
    ASSERT_EQ(encode.exit_code, 0) << encode.standard_error;
    const std::string vocab = directory.path() + "/vocab.bin";
    testing::write_tiny_vocabulary_file(vocab);
    const std::string config =
        directory.write_file("config.yaml", testing::perspective_camera_yaml());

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
