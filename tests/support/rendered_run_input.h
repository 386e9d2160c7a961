#ifndef KESTREL_TESTS_SUPPORT_RENDERED_RUN_INPUT_H
#define KESTREL_TESTS_SUPPORT_RENDERED_RUN_INPUT_H

#include <string>

#include "tests/support/command_runner.h"

namespace kestrel {
namespace testing {

// Input that a driver's run tracks from its first frames: a short rendered sideways walk through
// a textured room (as a 30 fps video and as image files), its camera configuration and a
// vocabulary built from it, in a temporary directory.
class rendered_run_input {
public:
    explicit rendered_run_input(unsigned int num_frames);

    const std::string& video() const { return video_; }
    const std::string& images() const { return images_; }
    const std::string& vocab() const { return vocab_; }
    // The configuration with `key` set to `value` (unchanged for an empty key), written to a
    // file of the directory.
    std::string config(const std::string& key = "", const std::string& value = "") const;

    temporary_directory directory;

private:
    std::string sequence_;
    std::string video_;
    std::string images_;
    std::string vocab_;
};

}  // namespace testing
}  // namespace kestrel

#endif  // KESTREL_TESTS_SUPPORT_RENDERED_RUN_INPUT_H
