// The smallest complete run of the library refuses a configuration the system cannot work with
// before it loads the vocabulary, with exit code 1 and the key.
#include <string>

#include <gtest/gtest.h>

#include "tests/support/camera_yaml.h"
#include "tests/support/command_runner.h"
#include "tests/support/tiny_vocabulary.h"

namespace kestrel {
namespace {

TEST(system_run_tool, refuses_a_bad_initializer_value_with_its_key) {
    const testing::temporary_directory directory;
    const std::string config =
        directory.write_file("config.yaml", testing::perspective_camera_yaml() +
                                                "\nInitializer.num_ransac_iterations: 0\n");
    const std::string vocabulary = directory.path() + "/vocabulary.bin";
    testing::write_tiny_vocabulary_file(vocabulary);
    const testing::command_result run =
        testing::run_command(testing::built_executable("system_run"), {config, vocabulary});
    EXPECT_EQ(run.exit_code, 1) << run.standard_output << run.standard_error;
    EXPECT_NE(run.standard_output.find(
                  "Initializer.num_ransac_iterations must be between 1 and 10000, got 0"),
              std::string::npos)
        << run.standard_output << run.standard_error;
    EXPECT_EQ(run.standard_output.find("CONSTRUCT: system"), std::string::npos);
}

}  // namespace
}  // namespace kestrel
