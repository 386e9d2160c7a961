/*
 * Builds real temporary directories and checks the frame list image_sequence makes from them: path
 * order, timestamps, and the exception for a path that is no directory. The files are empty, so
 * the listing has to work from names alone.
 */
#include "programs/stillscan/image_sequence.h"

#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include "tests/support/command_runner.h"

namespace kestrel {
namespace stillscan {
namespace {

TEST(ImageSequence, SortedPathsWithTimestampsByIndex) {
    const testing::temporary_directory directory;
    for (const char* name : {"0010.png", "0001.png", "0002.png", "notes.txt"}) {
        directory.write_file(name, "");
    }
    // The subdirectory is listed like a file, so four files and this entry give five frames.
    std::filesystem::create_directory(directory.path() + "/sub");

    const auto frames = image_sequence(directory.path(), 10.0).get_frames();
    ASSERT_EQ(frames.size(), 5u);
    const std::string base = directory.path() + "/";
    EXPECT_EQ(frames[0].img_path, base + "0001.png");
    EXPECT_EQ(frames[1].img_path, base + "0002.png");
    EXPECT_EQ(frames[2].img_path, base + "0010.png");
    EXPECT_EQ(frames[3].img_path, base + "notes.txt");  // no filtering by type
    EXPECT_EQ(frames[4].img_path, base + "sub");
    EXPECT_DOUBLE_EQ(frames[0].timestamp, 0.0);
    EXPECT_DOUBLE_EQ(frames[1].timestamp, 0.1);
    // Time is the index divided by the rate, not the number in the file name: 0010.png stands at
    // index 2, so 2 / 10.0 = 0.2.
    EXPECT_DOUBLE_EQ(frames[2].timestamp, 0.2);

    // Names sort as strings, and a trailing slash doubles the separator.
    const testing::temporary_directory unpadded;
    unpadded.write_file("img2.png", "");
    unpadded.write_file("img10.png", "");
    const auto sorted = image_sequence(unpadded.path() + "/", 30.0).get_frames();
    ASSERT_EQ(sorted.size(), 2u);
    EXPECT_EQ(sorted[0].img_path, unpadded.path() + "//img10.png");

    const testing::temporary_directory empty;
    EXPECT_TRUE(image_sequence(empty.path(), 30.0).get_frames().empty());
}

TEST(ImageSequence, MissingDirectoriesAreErrors) {
    const testing::temporary_directory directory;
    const std::string file = directory.write_file("a.png", "");
    for (const std::string& path : {directory.path() + "/missing", file, std::string()}) {
        try {
            image_sequence sequence(path, 30.0);
            // Reached when the constructor returns normally: the path has to be refused on
            // construction, before get_frames() is called.
            ADD_FAILURE() << path;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "directory " + path + " does not exist");
        }
    }
}

}  // namespace
}  // namespace stillscan
}  // namespace kestrel
