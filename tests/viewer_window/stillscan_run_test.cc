/*
 * Runs the built stillscan program, and reelscan in one case, as separate processes and judges
 * each run by its exit code, its two output streams and the files it leaves. One test covers a
 * good run, one covers input refused at the start or when the frames are fed, and one covers runs
 * that go wrong after some work is done. The tests for good and interrupted runs use a rendered
 * sequence, while the bad-input test builds its small directories by hand. Runs that need a window
 * are skipped when DISPLAY is not set. Tables of cases pair each set of arguments with the exact
 * message that must end standard error.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "tests/support/camera_yaml.h"
#include "tests/support/command_runner.h"
#include "tests/support/natural_image.h"
#include "tests/support/rendered_run_input.h"
#include "tests/support/tiny_vocabulary.h"

namespace kestrel {
namespace {

// stillscan over a directory of images on the virtual display: the run feeds every image, ends
// by itself with auto-term and prints the tracking-time statistics.
TEST(StillscanRun, MapBuildingRunEndsWithAutoTerm) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no display";
    }
    const testing::rendered_run_input input(12);
    const auto run =
        testing::run_command(testing::built_executable("stillscan"),
                             {"-v", input.vocab(), "-i", input.images(), "-c", input.config(), "-t",
                              "map", "-r", "2", "--auto-term", "--no-sleep"});
    EXPECT_EQ(run.exit_code, 0) << run.standard_error;
    EXPECT_NE(run.standard_output.find("median tracking time: "), std::string::npos);
    EXPECT_NE(run.standard_output.find("mean tracking time: "), std::string::npos);
    // The frame count is a line that reelscan prints for a video; a run over images must not print
    // it.
    EXPECT_EQ(run.standard_output.find("frame number: "), std::string::npos);
}

// Runs that cannot do what was asked end with the reason on standard error and exit code 1: the
// checks before the system is built need no display, the sizes of the fed images are checked as
// they are fed.
TEST(StillscanRun, BadInputEndsWithExitCodeOne) {
    const testing::temporary_directory directory;
    // Makes a directory with one image per size, numbered from 0000.png in the order given, so
    // that a case can name the file that should be refused. An empty list gives an empty
    // directory.
    const auto image_directory = [&](const std::string& name, const std::vector<cv::Size>& sizes) {
        const std::string path = directory.path() + "/" + name;
        std::filesystem::create_directory(path);
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            char file[32];
            std::snprintf(file, sizeof(file), "/%04zu.png", i);
            cv::imwrite(path + file,
                        testing::render_natural_image(sizes[i].width, sizes[i].height, 3));
        }
        return path;
    };
    const cv::Size camera(640, 480);
    const cv::Size small(320, 240);
    const std::string good = image_directory("good", {camera, camera});
    const std::string empty = image_directory("empty", {});
    const std::string text = image_directory("text", {});
    // With a file that is no image as its only entry, this directory must give the same message as
    // the empty one.
    directory.write_file("text/notes.txt", "no image");
    const std::string small_images = image_directory("small", {small, small});
    // The first image passes the size check and the second fails it, so the message has to name
    // 0001.png; this shows that the check goes beyond the first image.
    const std::string mixed = image_directory("mixed", {camera, small});
    const std::string small_mask = directory.path() + "/small_mask.png";
    // A readable mask of the wrong size gets past the checks made before the system is built and
    // fails only against a fed frame, so its case needs the viewer.
    cv::imwrite(small_mask, cv::Mat(small, CV_8UC1, cv::Scalar(255)));
    const std::string not_an_image = directory.write_file("mask.png", "not an image");
    const std::string missing = directory.path() + "/missing.png";
    const std::string vocab = directory.path() + "/vocab.bin";
    testing::write_tiny_vocabulary_file(vocab);
    const std::string config =
        directory.write_file("config.yaml", testing::perspective_camera_yaml());

    struct case_t {
        std::string images;
        std::vector<std::string> extra_arguments;
        std::string message;
        bool runs_the_viewer;
    };
    const std::string camera_size =
        " is 320 x 240 pixels but Camera.cols x Camera.rows is 640 x 480";
    const std::vector<case_t> cases = {
        {empty, {}, "directory " + empty + " contains no image", false},
        {text, {}, "directory " + text + " contains no image", false},
        {good, {"--mask", missing}, "mask file " + missing + " does not exist", false},
        {good, {"--mask", not_an_image}, "mask file " + not_an_image + " is not an image", false},
        {small_images, {}, "image " + small_images + "/0000.png" + camera_size, true},
        {mixed, {}, "image " + mixed + "/0001.png" + camera_size, true},
        {good,
         {"--mask", small_mask},
         "mask file " + small_mask + " is 320 x 240 pixels but the frame is 640 x 480",
         true},
    };
    const bool has_display = std::getenv("DISPLAY") != nullptr;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Skips the single case instead of the whole test, so the four cases that fail before the
        // viewer starts are still checked without a display.
        if (c.runs_the_viewer && !has_display) {
            continue;
        }
        std::vector<std::string> arguments = {"-v",   vocab, "-i",  c.images,      "-c",
                                              config, "-t",  "map", "--auto-term", "--no-sleep"};
        arguments.insert(arguments.end(), c.extra_arguments.begin(), c.extra_arguments.end());
        const auto run = testing::run_command(testing::built_executable("stillscan"), arguments);
        // Standard error must end with the message and a newline, so the comparison starts one
        // character more than the message's length from the end. The length is tested first
        // because the subtraction is unsigned and would wrap around on shorter output.
        EXPECT_EQ(run.exit_code, 1);
        // The window toolkit may add a line of its own before.
        EXPECT_TRUE(run.standard_error.size() > c.message.size() &&
                    run.standard_error.compare(run.standard_error.size() - c.message.size() - 1,
                                               std::string::npos, c.message + "\n") == 0)
            << run.standard_error;
    }
}

// A file that cannot be opened reads as an empty string, which also differs from any expected
// text.
std::string read_all(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// A run that meets input it cannot use in mid-run (an image of another size, a file that is no
// image, a missing per-frame mask) stores its results so far, then ends with the reason and exit
// code 1; a run that tracked or localised no frame says so with exit code 1 and keeps the map
// file that was there.
TEST(DriverRunEnd, RunsStoreWhatTheyHaveThenReportWhatWentWrong) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no display";
    }
    namespace fs = std::filesystem;
    const testing::rendered_run_input input(60);
    const std::string config = input.config();
    const std::string& root = input.directory.path();
    // The sequence's images with one file added between the 31st and the 32nd.
    const auto images_with = [&](const std::string& name,
                                 const std::function<void(std::string)>& add) {
        // Links to the rendered images keep the shared input unchanged; only the added file is
        // written here.
        const std::string path = root + "/" + name;
        fs::create_directory(path);
        for (const auto& entry : fs::directory_iterator(input.images())) {
            fs::create_symlink(entry.path(), path + "/" + entry.path().filename().string());
        }
        // In byte order this name follows 000030.png, because '.' comes before 'a', and precedes
        // 000031.png.
        add(path + "/000030a.png");
        return path;
    };
    // cv::Mat takes rows before columns, so this is the 320 x 240 image of the expected message.
    const std::string small = images_with("small", [](const std::string& file) {
        cv::imwrite(file, cv::Mat(240, 320, CV_8UC3, cv::Scalar(90, 90, 90)));
    });
    // The .png name gets the file counted among the images although it cannot be decoded: 60
    // rendered plus this one make the 61 of the message.
    const std::string text =
        images_with("text", [&](const std::string& file) { std::ofstream(file) << "no image"; });
    // Plain grey images of the camera's size pass the size check but offer nothing to track.
    const std::string blank = root + "/blank";
    fs::create_directory(blank);
    for (const char* name : {"0.png", "1.png", "2.png"}) {
        cv::imwrite(blank + "/" + name, cv::Mat(480, 640, CV_8UC3, cv::Scalar(128, 128, 128)));
    }
    const std::string masks = root + "/masks";
    fs::create_directory(masks);
    // Masks exist for indices 0 to 29, so the first frame without one is index 30 and the message
    // names 0030.jpg.
    for (int index = 0; index < 30; ++index) {
        char name[16];
        std::snprintf(name, sizeof(name), "/%04d.jpg", index);
        cv::imwrite(masks + name, cv::Mat(480, 640, CV_8UC1, cv::Scalar(255)));
    }
    const std::string stored_map = root + "/stored.msg";
    const auto store =
        testing::run_command(testing::built_executable("stillscan"),
                             {"-v", input.vocab(), "-i", input.images(), "-c", config, "-t", "map",
                              "-r", "1", "--auto-term", "--no-sleep", "-p", stored_map});
    // The localisation case below loads this map, so the test stops here if it was not stored.
    ASSERT_EQ(store.exit_code, 0) << store.standard_error;

    // Each case's arguments must begin with -i, the input, -t and the mode, because the loop reads
    // the input at index 1 and the mode at index 3.
    struct case_t {
        std::string program;
        std::vector<std::string> arguments;
        std::string message;
        // Whether the map file at -p is replaced by this run's map.
        bool stores_map;
    };
    const std::string camera_size =
        " is 320 x 240 pixels but Camera.cols x Camera.rows is 640 x 480";
    const std::string trajectory = root + "/trajectory.txt";
    const std::vector<case_t> cases = {
        {"stillscan",
         {"-i", small, "-t", "map"},
         "image " + small + "/000030a.png" + camera_size,
         true},
        {"stillscan",
         {"-i", text, "-t", "map"},
         "only 60 of the 61 images of " + text + " could be read",
         true},
        {"reelscan",
         {"-i", input.video(), "-t", "slam", "--mask", masks},
         "mask file " + masks + "/0030.jpg does not exist",
         true},
        {"stillscan", {"-i", blank, "-t", "map"}, "no frame was tracked", false},
        {"stillscan",
         {"-i", blank, "-t", "trajectory", "-p", stored_map, "--trajectory_path", trajectory},
         "no frame was localised",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program + " " + c.arguments.at(1));
        const std::string map_db = root + "/map.msg";
        std::vector<std::string> arguments = {"-v", input.vocab(), "-c",          config,
                                              "-r", "1",           "--auto-term", "--no-sleep"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const bool builds_a_map = c.arguments.at(3) != "trajectory";
        // Every map-building case starts again from a file holding "previous", so a map from the
        // case before cannot pass for this one's. The localisation case brings its own -p and gets
        // no second one.
        if (builds_a_map) {
            std::ofstream(map_db) << "previous";
            arguments.insert(arguments.end(), {"-p", map_db});
        }
        const auto run = testing::run_command(testing::built_executable(c.program), arguments);
        EXPECT_EQ(run.exit_code, 1);
        // The window toolkit may add a line of its own before.
        EXPECT_TRUE(run.standard_error.size() > c.message.size() &&
                    run.standard_error.compare(run.standard_error.size() - c.message.size() - 1,
                                               std::string::npos, c.message + "\n") == 0)
            << run.standard_error;
        // The timing statistics are expected even from runs that tracked or localised nothing.
        EXPECT_NE(run.standard_output.find("median tracking time: "), std::string::npos);
        if (builds_a_map) {
            // Comparing two truth values checks both directions: a storing run must replace the
            // text, and any other must leave it. The size check then separates a filled map, over
            // 100000 bytes, from the 8 bytes of "previous" or an empty file.
            EXPECT_EQ(read_all(map_db) != "previous", c.stores_map);
            EXPECT_EQ(fs::file_size(map_db) > 100000, c.stores_map);
        }
    }
}

}  // namespace
}  // namespace kestrel
