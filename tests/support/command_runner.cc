/*
 * Starts child processes with fork and execv, sends their output to files in a temporary directory
 * and collects the exit code and texts at the end. pid_ carries the state: it is positive while
 * there is a child to reap and -1 once wait() has reaped it, and signals, waiting and the
 * destructor's kill act only on a positive value.
 */
#include "tests/support/command_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kestrel {
namespace testing {
namespace {

std::string read_whole_file(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream contents;
    contents << stream.rdbuf();
    return contents.str();
}

}  // namespace

command_result run_command(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& working_directory) {
    // The temporary lives to the end of the full expression, so its output files are removed only
    // after wait() has read them.
    return running_command(program, arguments, working_directory).wait();
}

running_command::running_command(const std::string& program,
                                 const std::vector<std::string>& arguments,
                                 const std::string& working_directory)
    : out_path_(outputs_.path() + "/stdout"), err_path_(outputs_.path() + "/stderr") {
    // Everything the child needs is prepared before the fork: the caller may run other threads,
    // so the child may only make async-signal-safe calls (no allocation, no stdio) until exec.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    // O_CLOEXEC closes these descriptors at exec; the copies that dup2 makes do not inherit the
    // flag, so the program keeps its two streams.
    const int out_fd = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err_fd = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out_fd < 0 || err_fd < 0) {
        throw std::runtime_error("cannot create the output files of a child process");
    }
    pid_ = fork();
    if (pid_ == 0) {
        if (dup2(out_fd, STDOUT_FILENO) < 0 || dup2(err_fd, STDERR_FILENO) < 0) {
            // _exit skips the exit handlers and stdio buffers inherited from the parent. The
            // caller sees a failed setup or exec as exit code 127.
            _exit(127);
        }
        if (!working_directory.empty() && chdir(working_directory.c_str()) != 0) {
            _exit(127);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(out_fd);
    close(err_fd);
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
}

// SIGKILL cannot be caught, and waitpid then leaves no zombie. The output directory is a member,
// so it is removed after this body, when the child is gone.
running_command::~running_command() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void running_command::send_signal(const int signal_number) const {
    if (pid_ > 0) {
        kill(pid_, signal_number);
    }
}

// Text still held in the child's own stdio buffer is not in the file yet.
std::string running_command::standard_output_so_far() const { return read_whole_file(out_path_); }

command_result running_command::wait() {
    command_result result;
    // A second call ends here with exit code -1 and empty outputs.
    if (pid_ <= 0) {
        return result;
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    // The system may give a reaped pid to another process, so it must not be signalled any more.
    pid_ = -1;
    // A child that returns 3 gives 3; one ended by SIGTERM (15) gives 128 + 15 = 143.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.standard_output = read_whole_file(out_path_);
    result.standard_error = read_whole_file(err_path_);
    return result;
}

std::string built_executable(const std::string& name) {
    return std::string(KESTREL_BIN_DIR) + "/" + name;
}

temporary_directory::temporary_directory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrel-test-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so afterwards `pattern` holds the real path.
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("cannot create a temporary directory");
    }
    path_ = pattern;
}

temporary_directory::~temporary_directory() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string temporary_directory::write_file(const std::string& name,
                                            const std::string& contents) const {
    const std::string file_path = path_ + "/" + name;
    std::ofstream stream(file_path, std::ios::binary);
    stream << contents;
    return file_path;
}

}  // namespace testing
}  // namespace kestrel
