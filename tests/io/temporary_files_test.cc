#include "kestrel/io/temporary_files.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/command_runner.h"

namespace kestrel {
namespace {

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
    std::ofstream stream;
    ASSERT_TRUE(files.create(first, stream));
    stream << "complete";
    stream.close();
    EXPECT_FALSE(files.commit(first, target));
    EXPECT_EQ(read_all(target), "complete");
    EXPECT_FALSE(std::filesystem::exists(first));

    const std::string second = target + ".2.tmp";
    std::ofstream partial;
    ASSERT_TRUE(files.create(second, partial));
    partial << "part";
    files.remove_all();
    EXPECT_FALSE(std::filesystem::exists(second));
    EXPECT_TRUE(files.commit(second, target));
    EXPECT_EQ(read_all(target), "complete");
    std::ofstream refused;
    EXPECT_FALSE(files.create(target + ".3.tmp", refused));
    EXPECT_FALSE(std::filesystem::exists(target + ".3.tmp"));

    // A failed save discards its file.
    io::temporary_files other;
    const std::string third = target + ".4.tmp";
    std::ofstream discarded;
    ASSERT_TRUE(other.create(third, discarded));
    other.discard(third);
    EXPECT_FALSE(std::filesystem::exists(third));
}

}  // namespace
}  // namespace kestrel
