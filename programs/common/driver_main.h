#ifndef KESTREL_PROGRAMS_COMMON_DRIVER_MAIN_H
#define KESTREL_PROGRAMS_COMMON_DRIVER_MAIN_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <cxxopts.hpp>

#include "kestrel/config.h"

namespace kestrel {
namespace driver {

// What a driver's `main` hands to the shared start-up.
struct driver_main_steps {
    // Option values that parse but cannot work, and options that the chosen run type needs;
    // throws to report them as option errors. Runs after the required options are checked.
    std::function<void(const cxxopts::ParseResult&)> validate_options;
    // The options whose absence gives "invalid arguments".
    std::vector<std::string> required_options;
    // The runs selected by the options, once the configuration is loaded and its camera
    // accepted; returns the exit status.
    std::function<int(const cxxopts::ParseResult&, const std::shared_ptr<config>&)> run;
};

// The start-up both drivers share: parses the command line (an error prints the message, an
// empty line and the help text, exit code 1), answers `help` (the help text, exit code 1), checks
// the required options, sets up logging (`debug`), loads the configuration and accepts only a
// monocular camera. Any error that leaves the runs is printed on standard error with exit code 1.
int run_driver_main(int argc, char* argv[], cxxopts::Options& options,
                    const driver_main_steps& steps);

// Option errors shared by both drivers: a frame skip of 0.
void validate_frame_skip(const cxxopts::ParseResult& result);

}  // namespace driver
}  // namespace kestrel

#endif  // KESTREL_PROGRAMS_COMMON_DRIVER_MAIN_H
