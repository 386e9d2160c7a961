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

// A child process started with `program` and `arguments` (no shell) in `working_directory` (the
// caller's when empty), its output streams going to files; killed and reaped on destruction when
// it was not waited for.
class running_command {
public:
    running_command(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& working_directory = "");
    ~running_command();
    running_command(const running_command&) = delete;
    running_command& operator=(const running_command&) = delete;

    void send_signal(int signal_number) const;
    // What the child has written to its standard output so far.
    std::string standard_output_so_far() const;
    // Waits for the child to end and returns its exit code (128 + the signal's number when a
    // signal ended it) and both output streams.
    command_result wait();

private:
    temporary_directory outputs_;
    std::string out_path_;
    std::string err_path_;
    int pid_ = -1;
};

// The path of an executable that the build puts into its binary folder.
std::string built_executable(const std::string& name);

}  // namespace testing
}  // namespace kestrel

#endif  // KESTREL_TESTS_SUPPORT_COMMAND_RUNNER_H
