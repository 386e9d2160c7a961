#ifndef KESTREL_TESTS_SUPPORT_EVENTUALLY_H
#define KESTREL_TESTS_SUPPORT_EVENTUALLY_H

#include <chrono>
#include <thread>

namespace kestrel {
namespace testing {

// Polls `predicate` every millisecond until it holds (true) or `timeout` has passed (false): for
// waiting on another thread without a fixed sleep.
template <typename Predicate>
bool eventually(Predicate predicate,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace testing
}  // namespace kestrel

#endif  // KESTREL_TESTS_SUPPORT_EVENTUALLY_H
