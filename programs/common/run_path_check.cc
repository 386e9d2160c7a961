/*
 * Checks the files a run will need while nothing has been computed yet, so that a wrong path fails
 * early and not after the run. Readable files are tested by opening them, writable ones by
 * creating and removing a probe file beside the target. Each failure names the option to correct,
 * the path and the system's reason.
 */
#include "programs/common/run_path_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "kestrel/io/replacing_file.h"

namespace kestrel {
namespace driver {
namespace {

[[noreturn]] void fail(const std::string& option, const std::string& action,
                       const std::string& path, const int error_number) {
    throw std::runtime_error("Option '" + option + "': " + action + path + ": " +
                             std::generic_category().message(error_number));
}

}  // namespace

void require_option(const cxxopts::ParseResult& result, const std::string& option,
                    const std::string& recon_type) {
    // The count is tested first, since reading an option that has neither a value nor a default
    // throws. An option given with an empty value is refused as well.
    if (result.count(option) == 0 || result[option].as<std::string>().empty()) {
        throw std::invalid_argument("Option '" + option + "' is required with recon-type '" +
                                    recon_type + "'");
    }
}

void check_path_is_writable(const std::string& path, const std::string& option,
                            const std::string& what) {
    const std::string action = "cannot write the " + what + " to ";
    // The probe must go into the folder of the resolved target: for a link to a file in another
    // folder, that folder has to take the new file. Messages still show the path as it was given.
    const std::string target = io::replacing_file::resolve_target(path);
    std::error_code ec;
    if (std::filesystem::is_directory(target, ec)) {
        fail(option, action, path, EISDIR);
    }
    std::string probe = target + ".XXXXXX";
    const int fd = mkstemp(probe.data());
    if (fd < 0) {
        fail(option, action, path, errno);
    }
    close(fd);
    unlink(probe.c_str());
}

void check_file_is_readable(const std::string& path, const std::string& option,
                            const std::string& what) {
    const std::string action = "cannot read the " + what + " at ";
    std::error_code ec;
    // Opening a directory read-only succeeds on POSIX systems, so the open below would not refuse
    // it.
    if (std::filesystem::is_directory(path, ec)) {
        fail(option, action, path, EISDIR);
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail(option, action, path, errno);
    }
    close(fd);
}

void check_run_files(const cxxopts::ParseResult& result, const run_files& files) {
    const auto map_db = result["map-db"].as<std::string>();
    if (files.loads_map) {
        check_file_is_readable(map_db, "map-db", "map database");
    }
    // Storing the map is optional, and end_mapping_run skips it for an empty path, so there is
    // nothing to probe then.
    if (files.stores_map && !map_db.empty()) {
        check_path_is_writable(map_db, "map-db", "map database");
    }
    if (files.writes_trajectory) {
        check_path_is_writable(result["trajectory_path"].as<std::string>(), "trajectory_path",
                               "trajectory");
    }
    // The folder and both file names must stay the same as in write_evaluation_log, or the check
    // would test other files than those written. Without a stored map the option is not looked at,
    // as only end_mapping_run writes this log.
    if (files.stores_map && result.count("eval-log") > 0) {
        const std::filesystem::path directory = std::filesystem::current_path();
        check_path_is_writable((directory / "frame_trajectory.txt").string(), "eval-log",
                               "frame trajectory");
        check_path_is_writable((directory / "track_times.txt").string(), "eval-log",
                               "tracking times");
    }
}

}  // namespace driver
}  // namespace kestrel
