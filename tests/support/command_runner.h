#ifndef KESTREL_TESTS_SUPPORT_COMMAND_RUNNER_H
#define KESTREL_TESTS_SUPPORT_COMMAND_RUNNER_H

#include <string>
#include <vector>

namespace kestrel {
namespace testing {

// What a finished child process left behind.
struct command_result {
    int exit_code = -1;
    std::string standard_output;
    std::string standard_error;
};

// Runs `program` with `arguments` (no shell: arguments are passed as they are) in
// `working_directory` (the caller's when empty), waits for it and returns its exit code and both
// output streams.
command_result run_command(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& working_directory = "");

// The path of an executable that the build puts into its binary folder.
std::string built_executable(const std::string& name);

// A fresh empty directory under the system's temporary directory, removed with the object.
class temporary_directory {
public:
    temporary_directory();
    ~temporary_directory();
    temporary_directory(const temporary_directory&) = delete;
    temporary_directory& operator=(const temporary_directory&) = delete;

    const std::string& path() const { return path_; }
    // Writes `contents` to the file `name` inside the directory and returns its path.
    std::string write_file(const std::string& name, const std::string& contents) const;

private:
    std::string path_;
};

}  // namespace testing
}  // namespace kestrel

#endif  // KESTREL_TESTS_SUPPORT_COMMAND_RUNNER_H
