/*
 * Hands SIGINT and SIGTERM over to an ordinary thread, because a signal handler may do very little
 * itself. The handler sends the signal's number as one byte through a pipe, and the thread blocked
 * on the other end decides what to do with it. Construction makes the pipe and the thread ready
 * before the handlers go in; destruction takes the handlers out first and closes the pipe last.
 * The handler finds the pipe through one variable of this file, so a second object would take over
 * the first one's signals.
 */
#include "programs/common/signal_watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "kestrel/io/temporary_files.h"

namespace kestrel {
namespace driver {
namespace {

// The pipe's write end for the handler; -1 when no watch is installed.
std::atomic<int> signal_pipe_write_fd{-1};

// Only async-signal-safe work: one byte into the pipe, errno kept.
extern "C" void write_signal_to_pipe(const int signal_number) {
    // The handler can interrupt code between a failed call and its look at errno, and `write` may
    // change errno.
    const int saved_errno = errno;
    const int fd = signal_pipe_write_fd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signal_number);
        [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);
    }
    errno = saved_errno;
}

// The byte that ends the watching thread; no signal has the number 0.
constexpr unsigned char stop_byte = 0;

const char* signal_name(const int signal_number) {
    return signal_number == SIGINT ? "SIGINT" : "SIGTERM";
}

}  // namespace

signal_watch::signal_watch(std::function<void(int)> on_first_signal)
    : on_first_signal_(std::move(on_first_signal)) {
    if (pipe2(pipe_fds_, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot watch for signals: no pipe");
    }
    // A full pipe must not block the handler.
    fcntl(pipe_fds_[1], F_SETFL, fcntl(pipe_fds_[1], F_GETFL) | O_NONBLOCK);
    // Set before the handlers are installed, so that the first signal already finds the pipe.
    signal_pipe_write_fd = pipe_fds_[1];
    watcher_ = std::thread([this] { watch(); });

    struct sigaction action = {};
    action.sa_handler = write_signal_to_pipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &previous_int_);
    sigaction(SIGTERM, &action, &previous_term_);
}

signal_watch::~signal_watch() {
    sigaction(SIGINT, &previous_int_, nullptr);
    sigaction(SIGTERM, &previous_term_, nullptr);
    const unsigned char byte = stop_byte;
    // The stop byte queues behind signal bytes still in the pipe, which are acted on first. The
    // join comes before the closes because the thread reads from the pipe until then.
    [[maybe_unused]] const ssize_t written = write(pipe_fds_[1], &byte, 1);
    watcher_.join();
    signal_pipe_write_fd = -1;
    close(pipe_fds_[0]);
    close(pipe_fds_[1]);
}

void signal_watch::watch() {
    unsigned int num_signals = 0;
    while (true) {
        unsigned char byte = stop_byte;
        const ssize_t got = read(pipe_fds_[0], &byte, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got != 1 || byte == stop_byte) {
            return;
        }
        const int signal_number = byte;
        if (++num_signals == 1) {
            spdlog::warn(
                "{} received: the run ends as by the viewer's Terminate (again to end at "
                "once)",
                signal_name(signal_number));
            // Runs on the watching thread, so a second signal is not read until this returns.
            on_first_signal_(signal_number);
            continue;
        }
        spdlog::warn("{} received again: ending at once", signal_name(signal_number));
        io::temporary_files::instance().remove_all();
        // `_Exit` runs no destructors or exit handlers, hence the removal just before it. SIGINT
        // (2) gives status 130, SIGTERM (15) gives 143.
        std::_Exit(128 + signal_number);
    }
}

}  // namespace driver
}  // namespace kestrel
