// --eval-log: a map-building run of either program leaves the frame trajectory and the tracking
// time of every fed frame in its working directory, and the trajectory agrees with the rendered
// ground truth.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/command_runner.h"

namespace kestrel {
namespace {

std::vector<std::vector<double>> read_rows(const std::string& path) {
    std::ifstream stream(path);
    std::vector<std::vector<double>> rows;
    for (std::string line; std::getline(stream, line);) {
        std::istringstream fields(line);
        rows.emplace_back();
        for (double value; fields >> value;) {
            rows.back().push_back(value);
        }
    }
    return rows;
}

constexpr unsigned kFrames = 240;

// One rendered sideways walk (as a video and as image files) and a small vocabulary built from
// it, shared by the runs.
class EvaluationLog : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        directory_ = std::make_unique<testing::temporary_directory>();
        const auto render = testing::run_command(
            testing::built_executable("render_sequence"),
            {"-o", sequence(), "--path", "sideways", "-n", std::to_string(kFrames), "--images"});
        ASSERT_EQ(render.exit_code, 0) << render.standard_error;
        const auto vocabulary =
            testing::run_command(testing::built_executable("build_vocabulary"),
                                 {"--video", sequence() + "/video.avi", "--frame-step", "5", "-k",
                                  "10", "-L", "3", "--output", vocab()});
        ASSERT_EQ(vocabulary.exit_code, 0) << vocabulary.standard_error;
    }
    static void TearDownTestSuite() { directory_.reset(); }

    static std::string sequence() { return directory_->path() + "/sequence"; }
    static std::string vocab() { return directory_->path() + "/vocab.bin"; }

    static std::unique_ptr<testing::temporary_directory> directory_;
};

std::unique_ptr<testing::temporary_directory> EvaluationLog::directory_;

TEST_F(EvaluationLog, MapBuildingRunsWriteTrajectoryAndTrackingTimes) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no display";
    }
    struct case_t {
        std::string program;
        std::vector<std::string> arguments;
    };
    const std::vector<std::string> common = {
        "-v", vocab(), "-c", sequence() + "/config.yaml", "-r", "1", "--auto-term", "--no-sleep"};
    const std::vector<case_t> cases = {
        {"reelscan", {"-i", sequence() + "/video.avi", "-t", "slam", "--eval-log"}},
        {"stillscan", {"-i", sequence() + "/images", "-t", "map", "--eval-log"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const testing::temporary_directory working;
        // The files of an earlier run are replaced as they are: the trajectory through its link
        // (which stays), the private times file with its mode.
        namespace fs = std::filesystem;
        const fs::perms private_mode = fs::perms::owner_read | fs::perms::owner_write;
        fs::create_directory(working.path() + "/kept");
        fs::permissions(working.write_file("kept/trajectory.txt", "earlier\n"), private_mode);
        fs::create_symlink("kept/trajectory.txt", working.path() + "/frame_trajectory.txt");
        fs::permissions(working.write_file("track_times.txt", "earlier\n"), private_mode);
        std::vector<std::string> arguments = common;
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const auto run =
            testing::run_command(testing::built_executable(c.program), arguments, working.path());
        ASSERT_EQ(run.exit_code, 0) << run.standard_error;
        const std::string trajectory = working.path() + "/frame_trajectory.txt";
        const std::string times = working.path() + "/track_times.txt";
        EXPECT_TRUE(fs::is_symlink(trajectory));
        EXPECT_EQ(fs::status(trajectory).permissions() & fs::perms::all, private_mode);
        EXPECT_EQ(fs::status(times).permissions() & fs::perms::all, private_mode);
        EXPECT_NE(run.standard_output.find("stored the frame trajectory in " + trajectory +
                                           " and the tracking times in " + times),
                  std::string::npos)
            << run.standard_output;

        // One time a fed frame, in seconds.
        const auto time_rows = read_rows(times);
        ASSERT_EQ(time_rows.size(), kFrames);
        for (const auto& row : time_rows) {
            ASSERT_EQ(row.size(), 1u);
            EXPECT_GE(row[0], 0.0);
            EXPECT_LT(row[0], 10.0);
        }

        // One TUM line a tracked frame: every frame after the map's initialisation, each
        // stamped like its ground-truth frame.
        const auto pose_rows = read_rows(trajectory);
        ASSERT_GE(pose_rows.size(), kFrames * 3 / 4);
        ASSERT_LE(pose_rows.size(), kFrames);
        for (std::size_t i = 0; i < pose_rows.size(); ++i) {
            ASSERT_EQ(pose_rows[i].size(), 8u) << i;
            if (i > 0) {
                EXPECT_GT(pose_rows[i][0], pose_rows[i - 1][0]) << i;
            }
        }

        const std::string results = working.path() + "/results.json";
        const auto evaluation = testing::run_command(
            testing::built_executable("evaluate_trajectory"),
            {"-g", sequence() + "/groundtruth.txt", "-e", trajectory, "--json", results});
        ASSERT_EQ(evaluation.exit_code, 0) << evaluation.standard_error;
        const nlohmann::json figures = nlohmann::json::parse(std::ifstream(results));
        // Every line matches a ground-truth frame of its own; the walk is 3 m long.
        EXPECT_DOUBLE_EQ(figures.at("tracked_fraction").get<double>(),
                         static_cast<double>(pose_rows.size()) / kFrames)
            << figures.dump();
        EXPECT_LT(figures.at("ate").at("rmse").get<double>(), 0.03) << figures.dump();
    }
}

// A run that tracks nothing (a blank video) still times every frame, and leaves no trajectory,
// not even the stale one of an earlier run in the same directory; it ends with exit code 1.
TEST_F(EvaluationLog, RunThatTracksNothingLeavesNoTrajectory) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no display";
    }
    const testing::temporary_directory working;
    const std::string video = working.path() + "/blank.avi";
    const auto encode =
        testing::run_command("/usr/bin/ffmpeg", {"-loglevel", "error", "-f", "lavfi", "-i",
                                                 "color=gray:size=640x480:rate=30", "-frames:v",
                                                 "30", "-c:v", "mjpeg", "-q:v", "3", video});
    ASSERT_EQ(encode.exit_code, 0) << encode.standard_error;
    const std::string trajectory = working.write_file("frame_trajectory.txt", "0 1 2 3 0 0 0 1\n");

    const auto run =
        testing::run_command(testing::built_executable("reelscan"),
                             {"-v", vocab(), "-i", video, "-c", sequence() + "/config.yaml", "-t",
                              "slam", "-r", "1", "--auto-term", "--no-sleep", "--eval-log"},
                             working.path());
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.standard_error.find("no frame was tracked\n"), std::string::npos)
        << run.standard_error;
    EXPECT_FALSE(std::filesystem::exists(trajectory));
    EXPECT_EQ(read_rows(working.path() + "/track_times.txt").size(), 30u);
    EXPECT_NE(run.standard_output.find("no frame was tracked, so there is no " + trajectory),
              std::string::npos)
        << run.standard_output;
}

}  // namespace
}  // namespace kestrel
