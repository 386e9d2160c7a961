#ifndef KESTREL_TESTS_SUPPORT_CAPTURED_LOG_H
#define KESTREL_TESTS_SUPPORT_CAPTURED_LOG_H

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/logger.h>

namespace kestrel {
namespace testing {

class message_sink;

// Replaces spdlog's default logger (at debug level) by one that records every message, for as
// long as the object lives; the previous default logger comes back afterwards. Safe to read
// while other threads log.
class captured_log {
public:
    captured_log();
    ~captured_log();
    captured_log(const captured_log&) = delete;
    captured_log& operator=(const captured_log&) = delete;

    // The messages so far, without pattern, in the order logged.
    std::vector<std::string> messages() const;
    // How many messages equal `text`.
    unsigned int count(const std::string& text) const;
    bool contains(const std::string& text) const { return count(text) > 0; }
    // Polls until `text` has been logged at least `times` times or the timeout passes.
    bool wait_for(const std::string& text, unsigned int times = 1,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;
    // The index of the first message equal to `text`, or -1.
    int index_of(const std::string& text) const;

private:
    std::shared_ptr<message_sink> sink_;
    std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace testing
}  // namespace kestrel

#endif  // KESTREL_TESTS_SUPPORT_CAPTURED_LOG_H
