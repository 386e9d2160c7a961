#ifndef KESTREL_PROGRAMS_COMMON_SIGNAL_WATCH_H
#define KESTREL_PROGRAMS_COMMON_SIGNAL_WATCH_H

#include <csignal>
#include <functional>
#include <thread>

namespace kestrel {
namespace driver {

// SIGINT and SIGTERM during a run, for as long as the object lives: the first one calls
// `on_first_signal` (which ends the run in order), a second one removes the temporary files of
// saves in progress and ends the program at once with 128 + the signal's number. The handler
// only writes the signal's number into a pipe; a thread of this object reads it and acts. The
// previous handlers come back on destruction. One object at a time.
class signal_watch {
public:
    explicit signal_watch(std::function<void(int)> on_first_signal);
    ~signal_watch();

    signal_watch(const signal_watch&) = delete;
    signal_watch& operator=(const signal_watch&) = delete;

private:
    void watch();

    std::function<void(int)> on_first_signal_;
    int pipe_fds_[2] = {-1, -1};
    struct sigaction previous_int_;
    struct sigaction previous_term_;
    std::thread watcher_;
};

}  // namespace driver
}  // namespace kestrel

#endif  // KESTREL_PROGRAMS_COMMON_SIGNAL_WATCH_H
