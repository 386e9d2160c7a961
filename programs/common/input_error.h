#ifndef KESTREL_PROGRAMS_COMMON_INPUT_ERROR_H
#define KESTREL_PROGRAMS_COMMON_INPUT_ERROR_H

#include <stdexcept>
#include <string>

namespace kestrel {
namespace driver {

// A frame, image or mask of the run's input that cannot be used (a size that does not fit, a
// file that is missing or no image). Met during the frame loop it ends the feeding, and the run
// stores its results so far before it reports the error.
class input_error : public std::runtime_error {
public:
    explicit input_error(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace driver
}  // namespace kestrel

#endif  // KESTREL_PROGRAMS_COMMON_INPUT_ERROR_H
