// A system built on a vocabulary that cannot be read ends the process with exit code 1 after the
// critical line and the reason.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/camera_yaml.h"
#include "tests/support/command_runner.h"

namespace kestrel {
namespace {

// A vocabulary file header: node count, record size 41, k 10, L 6, L1 scoring, TF-IDF.
std::string vocabulary_header(const std::int32_t num_nodes) {
    std::string bytes;
    for (const std::int32_t value : {num_nodes, 41, 10, 6, 0, 0}) {
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(
                static_cast<char>((static_cast<std::uint32_t>(value) >> (8 * i)) & 0xff));
        }
    }
    return bytes;
}

TEST(system_program, unusable_vocabularies_end_the_process_with_code_1_and_the_reason) {
    testing::temporary_directory directory;
    const std::string config_path =
        directory.write_file("config.yaml", testing::perspective_camera_yaml());
    struct vocabulary_case {
        std::string path;
        std::string reason;
    };
    const std::vector<vocabulary_case> cases = {
        {directory.path() + "/missing.vocab", "Could not open file: "},
        // Refused by the size of the file, before a node table is allocated for the count.
        {directory.write_file("header.vocab", vocabulary_header(10'000'000)),
         "the header promises 9999999 node records of 41 bytes, but the file holds only 0 bytes"},
        {directory.write_file("root.vocab", vocabulary_header(1)), "it defines no words"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto result =
            testing::run_command(testing::built_executable("system_run"), {config_path, c.path});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_NE(result.standard_output.find("wrong path to vocabulary"), std::string::npos);
        EXPECT_NE(result.standard_output.find(c.reason), std::string::npos)
            << result.standard_output;
        EXPECT_NE(result.standard_output.find("CONSTRUCT: system"), std::string::npos);
        // Nothing after the vocabulary was built.
        EXPECT_EQ(result.standard_output.find("CONSTRUCT: data::map_database"), std::string::npos);
        EXPECT_EQ(result.standard_output.find("startup SLAM system"), std::string::npos);
    }
}

}  // namespace
}  // namespace kestrel
