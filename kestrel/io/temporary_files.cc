#include "kestrel/io/temporary_files.h"

#include <cerrno>
#include <filesystem>

namespace kestrel {
namespace io {

temporary_files& temporary_files::instance() {
    static temporary_files files;
    return files;
}

bool temporary_files::create(const std::string& path, std::ofstream& stream) {
    std::lock_guard<std::mutex> lock(mtx_);
    if (closed_) {
        return false;
    }
    stream.open(path, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!stream.is_open()) {
        return false;
    }
    paths_.insert(path);
    return true;
}

std::error_code temporary_files::commit(const std::string& path, const std::string& target) {
    std::lock_guard<std::mutex> lock(mtx_);
    if (closed_) {
        return std::make_error_code(std::errc::operation_canceled);
    }
    std::error_code ec;
    std::filesystem::rename(path, target, ec);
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
