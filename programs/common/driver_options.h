#ifndef KESTREL_PROGRAMS_COMMON_DRIVER_OPTIONS_H
#define KESTREL_PROGRAMS_COMMON_DRIVER_OPTIONS_H

#include <string>

#include <cxxopts.hpp>

namespace kestrel {
namespace driver {

// The options both drivers' tables open with, in their help order: help, vocabulary, the input
// (`i,<input_option>` with its help text, which differs by driver), configuration, mask, frame
// skip, no-sleep, auto-term, debug and the map database.
void add_leading_options(cxxopts::OptionAdder& adder, const std::string& input_option,
                         const std::string& input_help);

// The options both drivers' tables close with, in their help order: the evaluation log, the
// repeat times (with the driver's default), mapping and the trajectory path.
void add_trailing_options(cxxopts::OptionAdder& adder, const std::string& default_repeat_times);

}  // namespace driver
}  // namespace kestrel

#endif  // KESTREL_PROGRAMS_COMMON_DRIVER_OPTIONS_H
