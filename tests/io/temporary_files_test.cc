#include "kestrel/io/temporary_files.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/command_runner.h"

namespace kestrel {
namespace {

void write_and_close(const int fd, const std::string& text) {
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
}

std::string read_all(const std::string& path) {
    std::ifstream stream(path);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// A save's temporary file is renamed over its target when complete; ending at once removes the
// ones still open and refuses further saves, so the previous target stays as it was.
TEST(TemporaryFiles, CommitReplacesTheTargetAndRemoveAllKeepsIt) {
    const testing::temporary_directory directory;
    const std::string target = directory.write_file("map.msg", "previous");
    io::temporary_files files;

    const std::string first = target + ".1.tmp";
    write_and_close(files.create(first), "complete");
    EXPECT_FALSE(files.commit(first, target));
    EXPECT_EQ(read_all(target), "complete");
    EXPECT_FALSE(std::filesystem::exists(first));

    const std::string second = target + ".2.tmp";
    write_and_close(files.create(second), "part");
    files.remove_all();
    EXPECT_FALSE(std::filesystem::exists(second));
    EXPECT_TRUE(files.commit(second, target));
    EXPECT_EQ(read_all(target), "complete");
    EXPECT_EQ(files.create(target + ".3.tmp"), -1);
    EXPECT_FALSE(std::filesystem::exists(target + ".3.tmp"));

    // A failed save discards its file.
    io::temporary_files other;
    const std::string third = target + ".4.tmp";
    write_and_close(other.create(third), "");
    // A file that exists already is not taken over.
    EXPECT_EQ(other.create(third), -1);
    other.discard(third);
    EXPECT_FALSE(std::filesystem::exists(third));
}

}  // namespace
}  // namespace kestrel
