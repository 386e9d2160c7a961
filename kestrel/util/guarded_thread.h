#ifndef KESTREL_UTIL_GUARDED_THREAD_H
#define KESTREL_UTIL_GUARDED_THREAD_H

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace kestrel {
namespace util {

// A thread whose body may throw: an exception that leaves the body is logged at critical level
// with the thread's name and handed to the failure handler on that thread, instead of ending the
// process through std::terminate. The destructor joins the thread.
class guarded_thread {
public:
    guarded_thread(std::string name, std::function<void()> body,
                   std::function<void()> on_failure = {});

    ~guarded_thread();

    guarded_thread(const guarded_thread&) = delete;
    guarded_thread& operator=(const guarded_thread&) = delete;

    // True once the body has returned or thrown.
    bool has_finished() const;
    // True when the body ended by an exception.
    bool has_failed() const;

    void join();

private:
    void run(const std::function<void()>& body, const std::function<void()>& on_failure);

    const std::string name_;
    std::atomic<bool> has_finished_{false};
    std::atomic<bool> has_failed_{false};
    std::thread thread_;
};

}  // namespace util
}  // namespace kestrel

#endif  // KESTREL_UTIL_GUARDED_THREAD_H
