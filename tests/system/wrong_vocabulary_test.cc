// A system built on a vocabulary that cannot be read ends the process with exit code 1 after the
// critical line.
#include <gtest/gtest.h>

#include "tests/support/camera_yaml.h"
#include "tests/support/command_runner.h"

namespace kestrel {
namespace {

TEST(system_program, wrong_vocabulary_path_ends_the_process_with_code_1) {
    testing::temporary_directory directory;
    const std::string config_path =
        directory.write_file("config.yaml", testing::perspective_camera_yaml());
    const auto result = testing::run_command(testing::built_executable("system_run"),
                                             {config_path, directory.path() + "/missing.vocab"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.standard_output.find("wrong path to vocabulary"), std::string::npos);
    EXPECT_NE(result.standard_output.find("CONSTRUCT: system"), std::string::npos);
    // Nothing after the vocabulary was built.
    EXPECT_EQ(result.standard_output.find("CONSTRUCT: data::map_database"), std::string::npos);
    EXPECT_EQ(result.standard_output.find("startup SLAM system"), std::string::npos);
}

}  // namespace
}  // namespace kestrel
