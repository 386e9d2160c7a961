#ifndef KESTREL_PROGRAMS_COMMON_MAP_PATH_CHECK_H
#define KESTREL_PROGRAMS_COMMON_MAP_PATH_CHECK_H

#include <string>

namespace kestrel {
namespace driver {

// Checks, before a run starts, that the map database can later be stored at `path`: the save
// writes a temporary file beside it and renames it over the path, so the path must not be a
// directory and its folder must take a new file. Probes by creating and removing such a file;
// throws std::runtime_error "cannot write the map database to <path>: <reason>" otherwise.
void check_map_path_is_writable(const std::string& path);

}  // namespace driver
}  // namespace kestrel

#endif  // KESTREL_PROGRAMS_COMMON_MAP_PATH_CHECK_H
