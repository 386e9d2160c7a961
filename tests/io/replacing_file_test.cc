#include "kestrel/io/replacing_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/command_runner.h"

namespace kestrel {
namespace io {
namespace {

namespace fs = std::filesystem;

std::string read_all(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

unsigned int mode_of(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0u;
}

// The permissions of a file that is newly created, as the process's umask leaves them.
unsigned int new_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666u & ~static_cast<unsigned int>(mask);
}

// The files that saves leave beside their targets while they run, anywhere below `directory`.
std::size_t temporary_files_in(const std::string& directory) {
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        count += entry.path().extension() == ".tmp" ? 1 : 0;
    }
    return count;
}

std::size_t num_entries(const std::string& directory) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(directory), fs::directory_iterator()));
}

void replace(const std::string& path, const std::string& contents) {
    replacing_file file(path);
    file.write(contents);
    file.commit();
}

// What a save must keep of the file it replaces: the permission bits of the file, a symbolic link
// at the path (whose target, named relative or absolute, through a chain of links or not yet
// existing, gets the contents), and no temporary file beside it.
TEST(ReplacingFile, ReplacesTheFileThePathNamesAndKeepsItsModeAndLinks) {
    struct case_t {
        std::string name;
        // Prepares the directory; returns the path to save to and the file that must hold the
        // contents afterwards.
        std::function<std::pair<std::string, std::string>(const testing::temporary_directory&)>
            prepare;
        unsigned int expected_mode;
        // Paths that must stay symbolic links.
        std::vector<std::string> links;
    };
    const std::vector<case_t> cases = {
        {"new file",
         [](const testing::temporary_directory& d) {
             return std::make_pair(d.path() + "/out", d.path() + "/out");
         },
         new_file_mode(),
         {}},
        {"private file",
         [](const testing::temporary_directory& d) {
             const std::string path = d.write_file("out", "old");
             fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
             return std::make_pair(path, path);
         },
         0600,
         {}},
        {"relative link to a private file",
         [](const testing::temporary_directory& d) {
             fs::create_directory(d.path() + "/real");
             const std::string target = d.write_file("real/out", "old");
             fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
             fs::create_symlink("real/out", d.path() + "/out");
             return std::make_pair(d.path() + "/out", target);
         },
         0600,
         {"out"}},
        {"chain of an absolute and a relative link",
         [](const testing::temporary_directory& d) {
             fs::create_directory(d.path() + "/real");
             const std::string target = d.write_file("real/out", "old");
             fs::permissions(
                 target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
             fs::create_symlink("out", d.path() + "/real/middle");
             fs::create_symlink(d.path() + "/real/middle", d.path() + "/out");
             return std::make_pair(d.path() + "/out", target);
         },
         0640,
         {"out", "real/middle"}},
        {"link to a file that does not exist yet",
         [](const testing::temporary_directory& d) {
             fs::create_symlink("later", d.path() + "/out");
             return std::make_pair(d.path() + "/out", d.path() + "/later");
         },
         new_file_mode(),
         {"out"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::temporary_directory directory;
        const auto [path, target] = c.prepare(directory);
        replace(path, "new contents");

        EXPECT_EQ(read_all(target), "new contents");
        EXPECT_EQ(mode_of(target), c.expected_mode);
        for (const auto& link : c.links) {
            EXPECT_TRUE(fs::is_symlink(directory.path() + "/" + link)) << link;
        }
        EXPECT_EQ(temporary_files_in(directory.path()), 0u);
    }
}

// A save that fails or is given up before its commit leaves the old file as it was and no
// temporary file; a path whose folder is missing or which is a directory cannot be replaced.
TEST(ReplacingFile, FailuresKeepWhatWasThere) {
    const testing::temporary_directory directory;
    const std::string path = directory.write_file("out", "old");
    {
        replacing_file abandoned(path);
        abandoned.write("partial");
    }
    EXPECT_EQ(read_all(path), "old");
    EXPECT_EQ(num_entries(directory.path()), 1u);

    const std::string missing = directory.path() + "/no/such/out";
    try {
        replace(missing, "x");
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot create a file at " + missing);
    }

    const std::string occupied = directory.path() + "/occupied";
    fs::create_directory(occupied);
    try {
        replace(occupied, "x");
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot write the file at " + occupied);
    }
    EXPECT_TRUE(fs::is_directory(occupied));
    EXPECT_EQ(num_entries(directory.path()), 2u);
}

}  // namespace
}  // namespace io
}  // namespace kestrel
