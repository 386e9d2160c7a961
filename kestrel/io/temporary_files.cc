/*
 * Creates, renames and removes files while keeping a set of the paths still in progress. One mutex
 * covers both the disk operation and the set, so closing cannot fall between a check and its
 * rename.
 */
#include "kestrel/io/temporary_files.h"

#include <fcntl.h>

#include <filesystem>

namespace kestrel {
namespace io {

temporary_files& temporary_files::instance() {
    static temporary_files files;
    return files;
}

int temporary_files::create(const std::string& path) {
    std::lock_guard<std::mutex> lock(mtx_);
    if (closed_) {
        return -1;
    }
    // O_EXCL refuses an existing name, so a file made by someone else is never recorded and later
    // deleted.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        paths_.insert(path);
    }
    return fd;
}

std::error_code temporary_files::commit(const std::string& path, const std::string& target) {
    std::lock_guard<std::mutex> lock(mtx_);
    if (closed_) {
        return std::make_error_code(std::errc::operation_canceled);
    }
    std::error_code ec;
    std::filesystem::rename(path, target, ec);
    // After a failed rename the path stays recorded, so `remove_all` still finds it.
    if (!ec) {
        paths_.erase(path);
    }
    return ec;
}

void temporary_files::discard(const std::string& path) {
    std::lock_guard<std::mutex> lock(mtx_);
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    paths_.erase(path);
}

void temporary_files::remove_all() {
    std::lock_guard<std::mutex> lock(mtx_);
    closed_ = true;
    for (const auto& path : paths_) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    paths_.clear();
}

}  // namespace io
}  // namespace kestrel
