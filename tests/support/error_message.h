#ifndef KESTREL_TESTS_SUPPORT_ERROR_MESSAGE_H
#define KESTREL_TESTS_SUPPORT_ERROR_MESSAGE_H

#include <stdexcept>
#include <string>

namespace kestrel {
namespace testing {

// The message of the std::runtime_error that `action` throws, or "" when it throws none.
template <typename Action>
std::string error_message(Action&& action) {
    try {
        action();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// Whether `message` starts with `start` (a test shows the whole message when it does not).
inline bool starts_with(const std::string& message, const std::string& start) {
    return message.rfind(start, 0) == 0;
}

}  // namespace testing
}  // namespace kestrel

#endif  // KESTREL_TESTS_SUPPORT_ERROR_MESSAGE_H
