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
