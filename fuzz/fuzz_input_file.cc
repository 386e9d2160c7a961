/*
 * Creates a uniquely named temporary file, rewrites it for each input and removes it at the end.
 * Only the path is kept: each write opens and closes the file, so the bytes are there for a reader
 * once write() returns.
 */
#include "fuzz/fuzz_input_file.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <unistd.h>

namespace kestrel {
namespace fuzz {

fuzz_input_file::fuzz_input_file() {
    const char* directory = std::getenv("TMPDIR");
    std::string pattern =
        std::string(directory != nullptr ? directory : "/tmp") + "/kestrel-fuzz-input-XXXXXX";
    // mkstemp replaces the X characters in place, so it needs a writable, null-terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int descriptor = ::mkstemp(name.data());
    if (descriptor < 0) {
        std::perror("cannot create the fuzzer input file");
        std::abort();
    }
    ::close(descriptor);
    path_ = name.data();
}

fuzz_input_file::~fuzz_input_file() { std::remove(path_.c_str()); }

void fuzz_input_file::write(const std::uint8_t* data, const std::size_t size) const {
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    // An empty input skips fwrite; opening with "wb" has already emptied the file.
    const bool written = file != nullptr && (size == 0 || std::fwrite(data, 1, size, file) == size);
    // fclose runs even after a short write, and its result counts because buffered bytes may fail
    // only when flushed.
    if (file == nullptr || std::fclose(file) != 0 || !written) {
        std::perror("cannot write the fuzzer input file");
        std::abort();
    }
}

}  // namespace fuzz
}  // namespace kestrel
