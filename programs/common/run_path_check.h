#ifndef KESTREL_PROGRAMS_COMMON_RUN_PATH_CHECK_H
#define KESTREL_PROGRAMS_COMMON_RUN_PATH_CHECK_H

#include <string>

#include <cxxopts.hpp>

namespace kestrel {
namespace driver {

// Throws std::invalid_argument "Option '<option>' is required with recon-type '<recon_type>'"
// when the option was not given, or given empty, so that a run type finds out at once what it
// needs rather than at its end.
void require_option(const cxxopts::ParseResult& result, const std::string& option,
                    const std::string& recon_type);

// Checks, before a run starts, that the run can later replace the file at `path` with its
// `what` (for example "map database"): the save writes a temporary file beside the file that the
// path names (through symbolic links) and renames it over that file, so it must not be a
// directory and its folder must take a new file. Probes by creating and removing such a file;
// throws std::runtime_error "Option '<option>': cannot write the <what> to <path>: <reason>"
// otherwise.
void check_path_is_writable(const std::string& path, const std::string& option,
                            const std::string& what);

// Checks, before a run starts, that the file at `path` can be opened for reading; throws
// std::runtime_error "Option '<option>': cannot read the <what> at <path>: <reason>" otherwise.
void check_file_is_readable(const std::string& path, const std::string& option,
                            const std::string& what);

// The files a run type reads and writes, which `check_run_files` checks before the run.
struct run_files {
    // The map database at `map-db` is stored when the option is not empty.
    bool stores_map = false;
    // The map database at `map-db` is loaded.
    bool loads_map = false;
    // The trajectory goes to `trajectory_path`.
    bool writes_trajectory = false;
};

// Checks the paths of `files` and, with `eval-log`, the evaluation files in the working
// directory, as `check_path_is_writable` and `check_file_is_readable` do.
void check_run_files(const cxxopts::ParseResult& result, const run_files& files);

}  // namespace driver
}  // namespace kestrel

#endif  // KESTREL_PROGRAMS_COMMON_RUN_PATH_CHECK_H
