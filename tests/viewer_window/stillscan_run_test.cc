#include <cstdlib>
#include <filesystem>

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

}  // namespace
}  // namespace kestrel
