/*
 * Finds out whether the map can be stored by creating a uniquely named file beside its path and
 * removing it at once, which leaves an existing map untouched.
 */
#include "programs/common/map_path_check.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace kestrel {
namespace driver {
namespace {

[[noreturn]] void fail(const std::string& path, const int error_number) {
    throw std::runtime_error("cannot write the map database to " + path + ": " +
                             std::generic_category().message(error_number));
}

}  // namespace

void check_map_path_is_writable(const std::string& path) {
    std::error_code ec;
    // Needed before the probe, which could succeed beside a directory too. A path that does not
    // exist yet passes.
    if (std::filesystem::is_directory(path, ec)) {
        fail(path, EISDIR);
    }
    std::string probe = path + ".XXXXXX";
    const int fd = mkstemp(probe.data());
    if (fd < 0) {
        fail(path, errno);
    }
    close(fd);
    unlink(probe.c_str());
}

}  // namespace driver
}  // namespace kestrel
