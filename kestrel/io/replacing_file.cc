#include "kestrel/io/replacing_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "kestrel/io/temporary_files.h"

namespace kestrel {
namespace io {
namespace {

// As many links as the platform follows when it opens a path.
constexpr int max_links = 40;

// A name beside `path` that no other file is likely to have.
std::string temporary_path_for(const std::string& path) {
    std::random_device device;
    const auto tag = (static_cast<unsigned long long>(device()) << 32) ^ device();
    return fmt::format("{}.{:016x}.tmp", path, tag);
}

// Makes the directory entries of `directory` durable, the rename among them; a platform that
// cannot sync a directory loses only that.
void sync_directory(const std::string& directory) {
    const int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

std::string replacing_file::resolve_target(const std::string& path) {
    namespace fs = std::filesystem;
    fs::path resolved(path);
    for (int i = 0; i < max_links; ++i) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(resolved, ec))) {
            break;
        }
        const fs::path link = fs::read_symlink(resolved, ec);
        if (ec) {
            break;
        }
        resolved = link.is_absolute() ? link : resolved.parent_path() / link;
    }
    return resolved.string();
}

replacing_file::replacing_file(const std::string& target_path)
    : target_path_(target_path), resolved_path_(resolve_target(target_path)) {
    temporary_path_ = temporary_path_for(resolved_path_);
    fd_ = temporary_files::instance().create(temporary_path_);
    if (fd_ < 0) {
        fail("cannot create a file at ");
    }
    // A file that is replaced keeps its permissions; a new one gets those of any new file.
    struct stat target_status;
    if (::stat(resolved_path_.c_str(), &target_status) == 0 && S_ISREG(target_status.st_mode) &&
        ::fchmod(fd_, target_status.st_mode & 07777) != 0) {
        // The destructor does not run for a constructor that throws.
        close_file();
        temporary_files::instance().discard(temporary_path_);
        fail("cannot create a file at ");
    }
}

replacing_file::~replacing_file() {
    close_file();
    if (!committed_) {
        temporary_files::instance().discard(temporary_path_);
    }
}

void replacing_file::close_file() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void replacing_file::fail(const std::string& message) const {
    spdlog::critical("{}{}", message, target_path_);
    throw std::runtime_error(message + target_path_);
}

void replacing_file::write(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = fd_ < 0 ? -1 : ::write(fd_, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            fail("cannot write the file at ");
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void replacing_file::commit() {
    if (fd_ < 0 || ::fsync(fd_) != 0) {
        fail("cannot write the file at ");
    }
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0 || temporary_files::instance().commit(temporary_path_, resolved_path_)) {
        fail("cannot write the file at ");
    }
    committed_ = true;
    sync_directory(std::filesystem::path(resolved_path_).parent_path().string());
}

}  // namespace io
}  // namespace kestrel
