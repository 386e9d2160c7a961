#ifndef KESTREL_FUZZ_FUZZ_INPUT_FILE_H
#define KESTREL_FUZZ_FUZZ_INPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrel {
namespace fuzz {

// A temporary file that receives each fuzzer input, for readers that take a path. Made once per
// process in the temporary directory and removed with the object.
class fuzz_input_file {
public:
    fuzz_input_file();
    ~fuzz_input_file();
    fuzz_input_file(const fuzz_input_file&) = delete;
    fuzz_input_file& operator=(const fuzz_input_file&) = delete;

    // Replaces the contents of the file with the bytes; aborts when they cannot be written.
    void write(const std::uint8_t* data, std::size_t size) const;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace fuzz
}  // namespace kestrel

#endif  // KESTREL_FUZZ_FUZZ_INPUT_FILE_H
