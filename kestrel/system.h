#ifndef KESTREL_SYSTEM_H
#define KESTREL_SYSTEM_H

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <Eigen/Core>
#include <opencv2/core.hpp>

namespace kestrel {

class config;
class tracking_module;
class mapping_module;
class global_optimization_module;

namespace camera {
class base;
}  // namespace camera

namespace data {
class camera_database;
class map_database;
class bow_database;
class bow_vocabulary;
}  // namespace data

namespace publish {
class frame_publisher;
class map_publisher;
}  // namespace publish

namespace util {
class guarded_thread;
}  // namespace util

// The facade through which a driver runs SLAM: it loads the vocabulary, owns the databases and
// the three modules, runs the mapping and global optimisation threads between startup and
// shutdown, feeds frames to tracking and serves the requests of the viewer and the drivers.
// An exception that ends a module thread is logged and requests termination, so that the driver
// shuts the system down in order.
class system {
public:
    // Ends the process with exit code 1 when the vocabulary file cannot be read.
    system(const std::shared_ptr<config>& cfg, const std::string& vocab_file_path);

    // Shuts a still running system down first.
    ~system();

    system(const system&) = delete;
    system& operator=(const system&) = delete;

    // Starts the two module threads; without need_initialize the tracker starts lost so that it
    // relocalises against a loaded map. A system is started once: a second call only warns.
    void startup(bool need_initialize = true);

    // Terminates and joins both module threads, after any loop bundle adjustment has ended.
    void shutdown();

    // Tracks one image (a requested reset is carried out first) and returns the frame's
    // world-to-camera pose, the identity when the frame has none.
    Eigen::Matrix4d feed_monocular_frame(const cv::Mat& img, double timestamp,
                                         const cv::Mat& mask = cv::Mat{});
    // How long the last feed_monocular_frame waited while the tracker was paused, in seconds;
    // for the thread that feeds the frames.
    double get_last_feed_paused_seconds() const;

    void enable_mapping_module();
    // Returns once the mapping thread has acknowledged the pause (at once before startup).
    void disable_mapping_module();
    bool mapping_module_is_enabled() const;

    void enable_loop_detector();
    void disable_loop_detector();
    bool loop_detector_is_enabled() const;

    bool loop_BA_is_running() const;

    void pause_tracker();
    void resume_tracker();
    bool tracker_is_paused() const;

    // The reset runs at the start of the next fed frame.
    void request_reset();
    void request_terminate();
    bool terminate_is_requested() const;

    std::shared_ptr<publish::frame_publisher> get_frame_publisher() const;
    std::shared_ptr<publish::map_publisher> get_map_publisher() const;

    // Each runs with the module threads paused; the pause is undone also when it throws. A map
    // is loaded only into a system that does not run (std::logic_error otherwise).
    void load_map_database(const std::string& path);
    void save_map_database(const std::string& path);
    // Returns the number of frames written; no file is written when no frame has a pose.
    unsigned int save_frame_trajectory(const std::string& path, const std::string& format);

private:
    // Runs the operation between pause_other_threads and resume_other_threads.
    void run_with_other_threads_paused(const std::function<void()>& operation);
    // Which modules pause_other_threads paused, and so resume_other_threads resumes.
    struct paused_threads {
        bool mapping = false;
        bool global_optimization = false;
    };
    paused_threads pause_other_threads() const;
    void resume_other_threads(const paused_threads& paused) const;

    // Starts a module thread and waits until the module reports it runs (or its thread ended).
    std::unique_ptr<util::guarded_thread> start_module_thread(
        const std::string& name, const std::function<void()>& body,
        const std::function<bool()>& is_running);

    const std::shared_ptr<config> cfg_;
    camera::base* const camera_;

    std::unique_ptr<data::camera_database> cam_db_;
    std::unique_ptr<data::map_database> map_db_;
    std::unique_ptr<data::bow_vocabulary> bow_vocab_;
    std::unique_ptr<data::bow_database> bow_db_;

    std::unique_ptr<tracking_module> tracker_;
    std::unique_ptr<mapping_module> mapper_;
    std::unique_ptr<util::guarded_thread> mapping_thread_;
    std::unique_ptr<global_optimization_module> global_optimizer_;
    std::unique_ptr<util::guarded_thread> global_optimization_thread_;

    std::shared_ptr<publish::frame_publisher> frame_publisher_;
    std::shared_ptr<publish::map_publisher> map_publisher_;

    std::atomic<bool> system_is_running_{false};
    // Set by the first startup, for good.
    std::atomic<bool> was_started_{false};

    mutable std::mutex mtx_reset_;
    bool reset_is_requested_ = false;

    mutable std::mutex mtx_terminate_;
    bool terminate_is_requested_ = false;

    mutable std::mutex mtx_mapping_;
    mutable std::mutex mtx_loop_detector_;
    // Serialises the map and trajectory file operations.
    std::mutex mtx_file_access_;
};

}  // namespace kestrel

#endif  // KESTREL_SYSTEM_H
