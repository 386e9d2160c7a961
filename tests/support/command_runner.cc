#include "tests/support/command_runner.h"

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
    const temporary_directory outputs;
    const std::string out_path = outputs.path() + "/stdout";
    const std::string err_path = outputs.path() + "/stderr";

    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        if (!std::freopen(out_path.c_str(), "w", stdout) ||
            !std::freopen(err_path.c_str(), "w", stderr)) {
            _exit(127);
        }
        if (!working_directory.empty() && chdir(working_directory.c_str()) != 0) {
            _exit(127);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }

    int status = 0;
    waitpid(pid, &status, 0);
    command_result result;
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.standard_output = read_whole_file(out_path);
    result.standard_error = read_whole_file(err_path);
    return result;
}

std::string built_executable(const std::string& name) {
    return std::string(KESTREL_BIN_DIR) + "/" + name;
}

temporary_directory::temporary_directory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrel-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("cannot create a temporary directory");
    }
    path_ = pattern;
}

temporary_directory::~temporary_directory() {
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
