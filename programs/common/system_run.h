#ifndef KESTREL_PROGRAMS_COMMON_SYSTEM_RUN_H
#define KESTREL_PROGRAMS_COMMON_SYSTEM_RUN_H

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestrel/config.h"
#include "kestrel/system.h"
#include "pangolin_viewer/viewer.h"
#include "programs/common/signal_watch.h"

namespace kestrel {
namespace driver {

// One run of a driver: the system, started, and its viewer. The worker's frame loop runs beside
// the viewer's loop; the system is shut down in order also when the run leaves early through an
// exception (an unknown colour scheme, a window that cannot open, a failed frame loop). While the
// object lives, SIGINT or SIGTERM ends the run as the viewer's Terminate does (a second one ends
// the program at once).
class system_run {
public:
    // Builds the system (which loads the vocabulary).
    system_run(const std::shared_ptr<config>& cfg, const std::string& vocab_file_path);

    ~system_run();

    system_run(const system_run&) = delete;
    system_run& operator=(const system_run&) = delete;

    kestrel::system& get_system() { return *sys_; }
    // The viewer, once a start has built it.
    pangolin_viewer::viewer& get_viewer() { return *viewer_; }

    // Starts the module threads and builds the viewer.
    void start(bool need_initialize);

    // Starts a localisation run: loads the map database, starts without initialising, enables
    // the mapping module when `mapping` is set and disables it otherwise, then builds the viewer.
    void start_localization(const std::string& map_db_path, bool mapping);

    // Runs `frame_loop` on a worker thread while the viewer runs on this thread, then joins the
    // worker. With `auto_term` the worker ends the viewer when its loop is done. An exception of
    // either side stops the other one and is rethrown after the join, except an `input_error` of
    // the frame loop, which is returned (null when there was none) so that the run can store its
    // results so far before it reports the error.
    std::exception_ptr run(const std::function<void()>& frame_loop, bool auto_term);

    // Shuts the system down in order.
    void shutdown();

private:
    void start_system(bool need_initialize);
    void build_viewer();
    // Asks the viewer to terminate, now or as soon as it is built.
    void end_on_signal();

    std::shared_ptr<config> cfg_;
    std::unique_ptr<kestrel::system> sys_;
    std::unique_ptr<pangolin_viewer::viewer> viewer_;
    bool started_ = false;

    // Guards the viewer's creation against the signal watch's thread, and `signal_received_`.
    std::mutex mtx_signal_;
    bool signal_received_ = false;
    std::unique_ptr<signal_watch> signals_;
};

// Prints "median tracking time: " and "mean tracking time: " (seconds) of the recorded times;
// a run that recorded none says so instead.
void print_tracking_time_statistics(std::vector<double> track_times);

}  // namespace driver
}  // namespace kestrel

#endif  // KESTREL_PROGRAMS_COMMON_SYSTEM_RUN_H
