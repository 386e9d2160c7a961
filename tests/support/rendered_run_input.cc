/*
 * Prepares the input by running two built programs in order: the first renders the sequence, the
 * second builds the vocabulary from the video just written.
 */
#include "tests/support/rendered_run_input.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "tests/support/camera_yaml.h"

namespace kestrel {
namespace testing {

rendered_run_input::rendered_run_input(const unsigned int num_frames)
    : sequence_(directory.path() + "/sequence"),
      video_(sequence_ + "/video.avi"),
      images_(sequence_ + "/images"),
      vocab_(directory.path() + "/vocab.bin") {
    const auto render = run_command(
        built_executable("render_sequence"),
        {"-o", sequence_, "--path", "sideways", "-n", std::to_string(num_frames), "--images"});
    // A failed expectation is recorded but does not stop the constructor, so the vocabulary step
    // still runs after a failed render.
    EXPECT_EQ(render.exit_code, 0) << render.standard_error;
    const auto vocabulary = run_command(
        built_executable("build_vocabulary"),
        {"--video", video_, "--frame-step", "5", "-k", "10", "-L", "3", "--output", vocab_});
    EXPECT_EQ(vocabulary.exit_code, 0) << vocabulary.standard_error;
}

std::string rendered_run_input::config(const std::string& key, const std::string& value) const {
    std::ifstream stream(sequence_ + "/config.yaml");
    const std::string yaml((std::istreambuf_iterator<char>(stream)),
                           std::istreambuf_iterator<char>());
    // Each call uses the same file name in the directory, so configurations cannot be kept side by
    // side; the rendered original under sequence_ is only read.
    return directory.write_file("config.yaml", key.empty() ? yaml : with_key(yaml, key, value));
}

}  // namespace testing
}  // namespace kestrel
