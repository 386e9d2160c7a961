#ifndef KESTREL_TOOLS_CHAOS_RUN_PROGRESS_WATCHDOG_H
#define KESTREL_TOOLS_CHAOS_RUN_PROGRESS_WATCHDOG_H

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace kestrel {
namespace tools {

// Watches calls that must return: each caller marks the start and the end of what it does, and
// a call still open after the limit ends the process with a message naming it (a hang).
class progress_watchdog {
public:
    explicit progress_watchdog(std::chrono::seconds limit);
    // Stops the watching thread.
    ~progress_watchdog();

    progress_watchdog(const progress_watchdog&) = delete;
    progress_watchdog& operator=(const progress_watchdog&) = delete;

    // `who` starts doing `what`; a later begin of the same `who` replaces it.
    void begin(const std::string& who, const std::string& what);
    void end(const std::string& who);

private:
    void watch();

    struct open_call {
        std::string what;
        std::chrono::steady_clock::time_point since;
    };

    const std::chrono::seconds limit_;
    std::mutex mtx_;
    std::condition_variable stop_cv_;
    bool stop_ = false;
    std::map<std::string, open_call> open_;
    std::thread thread_;
};

}  // namespace tools
}  // namespace kestrel

#endif  // KESTREL_TOOLS_CHAOS_RUN_PROGRESS_WATCHDOG_H
