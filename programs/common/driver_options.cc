/*
 * Registers the options that drivers share in two halves, so that a driver can add its own between
 * them and keep the order of the help. Both functions work on the caller's adder, and the values
 * are later read back by the long names given here.
 */
#include "programs/common/driver_options.h"

namespace kestrel {
namespace driver {

void add_leading_options(cxxopts::OptionAdder& adder, const std::string& input_option,
                         const std::string& input_help) {
    // clang-format off
    adder
        ("h,help", "produce help message")
        ("v,vocab", "vocabulary file path", cxxopts::value<std::string>())
        ("i," + input_option, input_help, cxxopts::value<std::string>())
        ("c,config", "config file path", cxxopts::value<std::string>())
        ("mask", "mask image path", cxxopts::value<std::string>()->default_value(""))
        ("frame-skip", "interval of frame skip", cxxopts::value<unsigned int>()->default_value("1"))
        ("no-sleep", "not wait for next frame in real time")
        ("auto-term", "automatically terminate the viewer")
        ("debug", "debug mode")
        ("p,map-db", "store a map database at this path after SLAM",
         cxxopts::value<std::string>()->default_value(""));
    // clang-format on
}

// The default is passed as text because cxxopts parses it like a typed value: "1" is read as the
// unsigned number 1. The trajectory path has no default, so reading it when it was not given
// throws.
void add_trailing_options(cxxopts::OptionAdder& adder, const std::string& default_repeat_times) {
    // clang-format off
    adder
        ("eval-log", "store trajectory and tracking times for evaluation")
        ("r,repeat-times", "repeat time of reconstruction with the same video",
         cxxopts::value<unsigned int>()->default_value(default_repeat_times))
        ("mapping", "perform mapping as well as localization")
        ("trajectory_path", "the path of output frame_trajectory.txt",
         cxxopts::value<std::string>());
    // clang-format on
}

}  // namespace driver
}  // namespace kestrel
