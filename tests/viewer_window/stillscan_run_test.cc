#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "tests/support/camera_yaml.h"
#include "tests/support/command_runner.h"
#include "tests/support/natural_image.h"
#include "tests/support/tiny_vocabulary.h"

namespace kestrel {
namespace {

// stillscan over a directory of images on the virtual display: the run feeds every image, ends
// by itself with auto-term and prints the tracking-time statistics.
TEST(StillscanRun, MapBuildingRunEndsWithAutoTerm) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no display";
    }
    const testing::temporary_directory directory;
    const std::string images = directory.path() + "/images";
    std::filesystem::create_directory(images);
    for (int i = 0; i < 12; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "/%04d.png", i);
        cv::imwrite(images + name, testing::render_natural_image(640, 480, 7 + i));
    }
    const std::string vocab = directory.path() + "/vocab.bin";
    testing::write_tiny_vocabulary_file(vocab);
    const std::string config =
        directory.write_file("config.yaml", testing::perspective_camera_yaml());

    const auto run = testing::run_command(testing::built_executable("stillscan"),
                                          {"-v", vocab, "-i", images, "-c", config, "-t", "map",
                                           "-r", "2", "--auto-term", "--no-sleep"});
    EXPECT_EQ(run.exit_code, 0) << run.standard_error;
    EXPECT_NE(run.standard_output.find("median tracking time: "), std::string::npos);
    EXPECT_NE(run.standard_output.find("mean tracking time: "), std::string::npos);
    EXPECT_EQ(run.standard_output.find("frame number: "), std::string::npos);
}

// Runs that cannot do what was asked end with the reason on standard error and exit code 1: the
// checks before the system is built need no display, the sizes of the fed images are checked as
// they are fed.
TEST(StillscanRun, BadInputEndsWithExitCodeOne) {
    const testing::temporary_directory directory;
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
    directory.write_file("text/notes.txt", "no image");
    const std::string small_images = image_directory("small", {small, small});
    const std::string mixed = image_directory("mixed", {camera, small});
    const std::string small_mask = directory.path() + "/small_mask.png";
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
        if (c.runs_the_viewer && !has_display) {
            continue;
        }
        std::vector<std::string> arguments = {"-v",   vocab, "-i",  c.images,      "-c",
                                              config, "-t",  "map", "--auto-term", "--no-sleep"};
        arguments.insert(arguments.end(), c.extra_arguments.begin(), c.extra_arguments.end());
        const auto run = testing::run_command(testing::built_executable("stillscan"), arguments);
        EXPECT_EQ(run.exit_code, 1);
        // The window toolkit may add a line of its own before.
        EXPECT_TRUE(run.standard_error.size() > c.message.size() &&
                    run.standard_error.compare(run.standard_error.size() - c.message.size() - 1,
                                               std::string::npos, c.message + "\n") == 0)
            << run.standard_error;
    }
}

}  // namespace
}  // namespace kestrel
