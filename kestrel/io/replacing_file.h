#ifndef KESTREL_IO_REPLACING_FILE_H
#define KESTREL_IO_REPLACING_FILE_H

#include <cstddef>
#include <string>

namespace kestrel {
namespace io {

// A file written in full beside its target and then renamed over it, so that a failed or
// interrupted save leaves what was at the target. A symbolic link at the target is followed and
// the file it names is replaced (the link stays); a file that is replaced keeps its permission
// bits; the data reaches the disk before the rename. The temporary file is recorded in
// `temporary_files` while it exists and goes with the object unless `commit` renamed it.
class replacing_file {
public:
    // Creates the temporary file beside the file that `target_path` names. Throws
    // std::runtime_error "cannot create a file at <target_path>" (also logged) when it cannot.
    explicit replacing_file(const std::string& target_path);
    ~replacing_file();

    replacing_file(const replacing_file&) = delete;
    replacing_file& operator=(const replacing_file&) = delete;

    // Appends the bytes; throws std::runtime_error "cannot write the file at <target_path>".
    void write(const char* data, std::size_t size);
    void write(const std::string& bytes) { write(bytes.data(), bytes.size()); }

    // Syncs the data, renames the file over the target and syncs the directory; throws as `write`.
    void commit();

    // The file that a save to `path` replaces: `path` with every symbolic link at its end
    // followed, relative links from the link's folder. A chain that does not end within 40 links
    // is returned as it stands, and the save then fails on it.
    static std::string resolve_target(const std::string& path);

private:
    [[noreturn]] void fail(const std::string& message) const;
    void close_file();

    const std::string target_path_;
    const std::string resolved_path_;
    std::string temporary_path_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace io
}  // namespace kestrel

#endif  // KESTREL_IO_REPLACING_FILE_H
