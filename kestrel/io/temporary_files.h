#ifndef KESTREL_IO_TEMPORARY_FILES_H
#define KESTREL_IO_TEMPORARY_FILES_H

#include <mutex>
#include <set>
#include <string>
#include <system_error>

namespace kestrel {
namespace io {

// The temporary files of saves in progress, which are written in full and then renamed over
// their target. A program that must end at once (a second interrupt) removes them first with
// `remove_all`, so that it leaves neither a partial file nor a changed target behind; from then
// on no temporary file is created or renamed.
class temporary_files {
public:
    // The registry of the process, which the map database's save uses.
    static temporary_files& instance();

    temporary_files() = default;
    temporary_files(const temporary_files&) = delete;
    temporary_files& operator=(const temporary_files&) = delete;

    // Creates `path`, which must not exist, for writing (with the permissions of any new file)
    // and records it; returns its file descriptor, which the caller closes, or -1 when the
    // registry is closed or the file cannot be created.
    int create(const std::string& path);
    // Renames the recorded `path` over `target` and forgets it; an error when the registry is
    // closed (the file is then gone) or the rename fails.
    std::error_code commit(const std::string& path, const std::string& target);
    // Removes `path` and forgets it.
    void discard(const std::string& path);
    // Removes every recorded file and closes the registry.
    void remove_all();

private:
    std::mutex mtx_;
    std::set<std::string> paths_;
    bool closed_ = false;
};

}  // namespace io
}  // namespace kestrel

#endif  // KESTREL_IO_TEMPORARY_FILES_H
