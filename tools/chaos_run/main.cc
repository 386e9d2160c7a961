// A stress run of the SLAM system: the frames of a rendered sequence are fed at its frame rate,
// pass after pass, while a second thread calls the public controls (mapping and loop detection
// off and on, reset, tracker pause, map and trajectory saving, a map load that must be refused)
// at seeded random moments. A watchdog ends the process when a frame or a control does not
// return in time. After the chaotic passes come quiet ones, over which the resident memory is
// reported with the map's size, so that growth after the map has stopped growing shows.
//
//   chaos_run -s SEQUENCE_DIR -v VOCABULARY [--seed 1] [--passes 3] [--quiet-passes 1]
//             [--mean-interval-ms 1500] [--no-reset] [--terminate-chance 0] [--hang-seconds 30]
//             [--work-dir DIR]
//
// Summary lines start with "chaos_run:"; the system's log goes to standard output as usual.
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <cxxopts.hpp>
#include <opencv2/videoio.hpp>

#include "kestrel/config.h"
#include "kestrel/publish/map_publisher.h"
#include "kestrel/system.h"
#include "kestrel/util/logging.h"
#include "tools/chaos_run/control_schedule.h"
#include "tools/chaos_run/progress_watchdog.h"

namespace {

using kestrel::tools::control;

// Counts the log lines that start with one of the watched texts.
class counting_sink : public spdlog::sinks::base_sink<std::mutex> {
public:
    // The base class locks mutex_ around sink_it_(), so counts() takes the same mutex to copy the
    // map while other threads may be logging.
    explicit counting_sink(std::vector<std::string> prefixes) : prefixes_(std::move(prefixes)) {}

    std::map<std::string, unsigned int> counts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return counts_;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // The payload is the bare message, without time or level, so a prefix is compared with the
        // text as it was logged. A search by rfind() from position 0 can match only at the start.
        // A prefix that is not seen gets no entry in the map, and so no place in the summary.
        const std::string text(msg.payload.begin(), msg.payload.end());
        for (const auto& prefix : prefixes_) {
            if (text.rfind(prefix, 0) == 0) {
                ++counts_[prefix];
            }
        }
    }
    void flush_() override {}

private:
    const std::vector<std::string> prefixes_;
    std::map<std::string, unsigned int> counts_;
};

// The first two fields of statm are the total and the resident size, both in pages: 25600 resident
// pages of 4096 bytes give 100 MB. If the file cannot be read, the result is 0.
double resident_megabytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// The bytes the allocator has handed out and not taken back: unlike the resident size, free
// memory that the allocator keeps for later does not count.
double heap_in_use_megabytes() { return static_cast<double>(mallinfo2().uordblks) / 1048576.0; }

struct memory_sample {
    double seconds;
    unsigned int num_keyfrms;
    unsigned int num_lms;
    double resident_mb;
    double heap_mb;
};

// Only the counts that the publisher returns are kept; the containers are there because its
// getters take them as output arguments. The time is in seconds since t0, the origin that the
// frame timestamps use as well.
memory_sample sample_memory(kestrel::system& slam, const std::chrono::steady_clock::time_point t0) {
    std::vector<kestrel::data::keyframe*> keyfrms;
    std::vector<kestrel::data::landmark*> lms;
    std::set<kestrel::data::landmark*> local_lms;
    memory_sample sample{};
    sample.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    sample.num_keyfrms = slam.get_map_publisher()->get_keyframes(keyfrms);
    sample.num_lms = slam.get_map_publisher()->get_landmarks(lms, local_lms);
    sample.resident_mb = resident_megabytes();
    sample.heap_mb = heap_in_use_megabytes();
    return sample;
}

// The control thread: performs the schedule's controls until stopped or until it terminates the
// run itself.
class chaos_controller {
public:
    // The thread starts inside this constructor, so the first wait begins at once. Termination is
    // drawn from an engine of its own, seeded with seed + 1: changing the chance leaves the series
    // of controls for a seed as it was, up to the point where the run ends.
    chaos_controller(kestrel::system& slam, kestrel::tools::progress_watchdog& watchdog,
                     const unsigned int seed, const std::chrono::milliseconds mean_interval,
                     const std::vector<control>& left_out, const double terminate_chance,
                     std::string work_dir)
        : slam_(slam),
          watchdog_(watchdog),
          schedule_(seed, mean_interval, left_out),
          terminate_engine_(seed + 1),
          terminate_chance_(terminate_chance),
          work_dir_(std::move(work_dir)),
          thread_([this] { run(); }) {}

    ~chaos_controller() { stop(); }

    // May be called more than once, as by main() and then by the destructor: after the first join
    // the thread is no longer joinable. A wait between controls is cut short, but a control that
    // has begun is completed first, so this call can take as long as that control does.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mtx_);
            stop_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    // The counters are written by the control thread without a lock, so read them only after
    // stop() has joined it.
    const std::map<std::string, unsigned int>& counts() const { return counts_; }
    unsigned int num_failures() const { return num_failures_; }

private:
    void run() {
        std::bernoulli_distribution terminates(terminate_chance_);
        while (true) {
            const auto step = schedule_.next();
            {
                std::unique_lock<std::mutex> lock(mtx_);
                // wait_for() returns the value of stop_: true ends the thread, false means that
                // the whole wait has passed. The lock is released before the control is performed,
                // so that stop() can set the flag meanwhile.
                if (cv_.wait_for(lock, step.wait, [this] { return stop_; })) {
                    return;
                }
            }
            // Only the control itself is timed. The random wait before it lies outside, so a long
            // pause between controls is not taken for a hang.
            watchdog_.begin("control thread", kestrel::tools::to_string(step.action));
            perform(step);
            watchdog_.end("control thread");
            ++counts_[kestrel::tools::to_string(step.action)];
            // Drawn after each completed control; with a chance of 0 it does not come true. The
            // thread then ends by itself but still has to be joined through stop(), while the
            // frame loop in main() sees the request and feeds no further frames.
            if (terminates(terminate_engine_)) {
                spdlog::info("chaos: terminate");
                ++counts_["terminate"];
                slam_.request_terminate();
                return;
            }
        }
    }

    void perform(const kestrel::tools::control_schedule::step& step) {
        spdlog::info("chaos: {}", kestrel::tools::to_string(step.action));
        switch (step.action) {
            case control::disable_mapping:
                slam_.disable_mapping_module();
                break;
            case control::enable_mapping:
                slam_.enable_mapping_module();
                break;
            case control::disable_loop_detector:
                slam_.disable_loop_detector();
                break;
            case control::enable_loop_detector:
                slam_.enable_loop_detector();
                break;
            case control::reset:
                // The menu's Reset puts the switches back as they were at the start.
                slam_.enable_mapping_module();
                slam_.enable_loop_detector();
                slam_.request_reset();
                break;
            case control::pause_tracker:
                slam_.pause_tracker();
                // The hold of 0 to 500 ms is part of the time the watchdog measures for this
                // control.
                std::this_thread::sleep_for(step.hold);
                slam_.resume_tracker();
                break;
            case control::save_map:
                slam_.save_map_database(work_dir_ + "/chaos_map.msg");
                break;
            case control::save_trajectory:
                try {
                    slam_.save_frame_trajectory(work_dir_ + "/chaos_trajectory.txt", "TUM");
                } catch (const std::runtime_error& e) {
                    // A trajectory that cannot be saved is only logged: it does not count as a
                    // failure and the series goes on.
                    spdlog::warn("chaos: the trajectory was not saved: {}", e.what());
                }
                break;
            case control::load_map:
                try {
                    slam_.load_map_database(work_dir_ + "/chaos_map.msg");
                    // Coming back from the load without an exception is the failure here. It is
                    // counted, and makes the process return 2 at the end.
                    std::cerr << "chaos_run: FAILURE: a map was loaded into the running system"
                              << std::endl;
                    ++num_failures_;
                } catch (const std::logic_error&) {
                    // Refused, as it must be while the system runs.
                }
                break;
        }
    }

    kestrel::system& slam_;
    kestrel::tools::progress_watchdog& watchdog_;
    kestrel::tools::control_schedule schedule_;
    std::mt19937 terminate_engine_;
    const double terminate_chance_;
    const std::string work_dir_;
    std::map<std::string, unsigned int> counts_;
    unsigned int num_failures_ = 0;
    std::mutex mtx_;
    std::condition_variable cv_;
    bool stop_ = false;
    // Started last, once everything it uses is built.
    std::thread thread_;
};

}  // namespace

int main(int argc, char* argv[]) {
    cxxopts::Options options("chaos_run", "SLAM run at real rate under random controls");
    options.add_options()("h,help", "produce help message")(
        "s,sequence", "directory of video.avi and config.yaml", cxxopts::value<std::string>())(
        "v,vocab", "vocabulary file path", cxxopts::value<std::string>())(
        "seed", "seed of the controls", cxxopts::value<unsigned>()->default_value("1"))(
        "passes", "passes over the video with random controls",
        cxxopts::value<unsigned>()->default_value("3"))(
        "quiet-passes", "passes without controls at the end",
        cxxopts::value<unsigned>()->default_value("1"))(
        "mean-interval-ms", "mean time between two controls",
        cxxopts::value<unsigned>()->default_value("1500"))(
        "no-reset", "leave resets out, so that the map grows and loops are closed")(
        "terminate-chance", "chance that a control is followed by a termination",
        cxxopts::value<double>()->default_value("0"))(
        "hang-seconds", "a frame or control that takes longer is a hang",
        cxxopts::value<unsigned>()->default_value("30"))(
        "work-dir", "where the saved map and trajectory go",
        cxxopts::value<std::string>()->default_value("."));
    cxxopts::ParseResult args;
    try {
        args = options.parse(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
    // Asking for help gives exit code 0; a missing sequence or vocabulary prints the same text but
    // gives 1.
    if (args.count("help") || !args.count("sequence") || !args.count("vocab")) {
        std::cerr << options.help() << std::endl;
        return args.count("help") ? 0 : 1;
    }
    const std::string dir = args["sequence"].as<std::string>();
    const unsigned int seed = args["seed"].as<unsigned>();
    const unsigned int num_chaos_passes = args["passes"].as<unsigned>();
    // Passes are numbered through: with 3 chaotic and 1 quiet, passes 0 to 2 run under controls
    // and pass 3 is quiet.
    const unsigned int num_passes = num_chaos_passes + args["quiet-passes"].as<unsigned>();

    kestrel::util::setup_logging(false);
    const auto counter = std::make_shared<counting_sink>(std::vector<std::string>{
        "detect loop", "reset mapping module", "updated the map", "loop correction abandoned",
        "the mapping thread has held up", "the global optimization thread has held up",
        "the loop bundle adjustment thread has held up", "the tracking thread has held up"});
    // The sink goes to whichever logger is the default at this moment, so logging is set up first.
    // It is added before the system is created because the sink list has no lock against threads
    // that are logging.
    spdlog::default_logger()->sinks().push_back(counter);

    const auto cfg = std::make_shared<kestrel::config>(dir + "/config.yaml");
    const double fps = cfg->yaml_node["Camera.fps"].as<double>();
    // Declared before the system and the controller, so it is destroyed after both and the control
    // thread can use it until it is joined.
    kestrel::tools::progress_watchdog watchdog(
        std::chrono::seconds(args["hang-seconds"].as<unsigned>()));
    kestrel::system slam(cfg, args["vocab"].as<std::string>());
    slam.startup();

    const auto t0 = std::chrono::steady_clock::now();
    std::vector<memory_sample> quiet_samples;
    // The last sample of each quiet pass.
    std::vector<memory_sample> quiet_pass_ends;
    double max_resident_mb = 0.0;
    unsigned int num_fed = 0;
    std::map<std::string, unsigned int> control_counts;
    unsigned int num_failures = 0;
    {
        // The inner block bounds the controller's life: its thread is joined before the shutdown
        // below, so no control is called on a system that is shutting down.
        auto controller = std::make_unique<chaos_controller>(
            slam, watchdog, seed,
            std::chrono::milliseconds(args["mean-interval-ms"].as<unsigned>()),
            args.count("no-reset") ? std::vector<control>{control::reset} : std::vector<control>{},
            args["terminate-chance"].as<double>(), args["work-dir"].as<std::string>());
        auto last_sample = t0;
        for (unsigned int pass = 0; pass < num_passes && !slam.terminate_is_requested(); ++pass) {
            // With 0 chaotic passes this already holds in pass 0, and the controller is stopped
            // before a frame is fed. Its numbers are read after stop(), and reset() empties the
            // pointer, so the block after the loop does not add the failures a second time.
            if (pass == num_chaos_passes && controller) {
                controller->stop();
                control_counts = controller->counts();
                num_failures += controller->num_failures();
                controller.reset();
                spdlog::info("chaos: quiet passes");
                // The switches as a user would leave them for a normal run.
                slam.enable_mapping_module();
                slam.enable_loop_detector();
            }
            // Opening the file again starts the video from its first frame. num_fed is not set
            // back, so the timestamps keep rising over the passes.
            cv::VideoCapture video(dir + "/video.avi");
            if (!video.isOpened()) {
                std::cerr << "cannot open " << dir << "/video.avi" << std::endl;
                return 1;
            }
            cv::Mat img;
            // The request is tested before the read, so that after a termination no other frame is
            // taken from the video.
            while (!slam.terminate_is_requested() && video.read(img)) {
                // Each frame has a due time counted from t0, not from the frame before: at 20 fps
                // frame 100 is due after 5 s. When feeding has fallen behind, the time is already
                // past and the sleep returns at once, so late frames are caught up and not
                // dropped.
                std::this_thread::sleep_until(t0 + std::chrono::duration<double>(num_fed / fps));
                watchdog.begin("frame loop", "feed frame " + std::to_string(num_fed));
                slam.feed_monocular_frame(img, num_fed / fps);
                watchdog.end("frame loop");
                ++num_fed;
                const auto now = std::chrono::steady_clock::now();
                // At most one sample a second, and only after a frame was fed. The maximum covers
                // the chaotic passes too, whereas the list holds quiet samples only.
                if (now - last_sample >= std::chrono::seconds(1)) {
                    last_sample = now;
                    const auto sample = sample_memory(slam, t0);
                    max_resident_mb = std::max(max_resident_mb, sample.resident_mb);
                    if (pass >= num_chaos_passes) {
                        quiet_samples.push_back(sample);
                    }
                }
            }
            if (pass >= num_chaos_passes && !quiet_samples.empty()) {
                quiet_pass_ends.push_back(quiet_samples.back());
            }
        }
        // The controller is still here when no quiet pass was begun, either because none was asked
        // for or because a termination ended the run earlier.
        if (controller) {
            controller->stop();
            control_counts = controller->counts();
            num_failures += controller->num_failures();
        }
    }

    // The wait for the loop bundle adjustment and the shutdown are timed together under the frame
    // loop's name, so if either never returns, the process is aborted once the limit has passed
    // instead of hanging.
    watchdog.begin("frame loop", "shutdown");
    while (slam.loop_BA_is_running()) {
        std::this_thread::sleep_for(std::chrono::microseconds(5000));
    }
    slam.shutdown();
    watchdog.end("frame loop");

    std::cout << "chaos_run: seed " << seed << ", " << num_fed << " frames fed" << std::endl;
    std::cout << "chaos_run: controls:";
    for (const auto& [name, count] : control_counts) {
        std::cout << " " << name << " " << count << ";";
    }
    std::cout << std::endl << "chaos_run: log:";
    for (const auto& [prefix, count] : counter->counts()) {
        std::cout << " \"" << prefix << "\" " << count << ";";
    }
    std::cout << std::endl;
    std::cout << "chaos_run: resident memory: max " << max_resident_mb << " MB" << std::endl;
    // Without quiet samples there is no first or last element to compare, for example with 0 quiet
    // passes or after an early termination.
    if (!quiet_samples.empty()) {
        const auto& first = quiet_samples.front();
        const auto& last = quiet_samples.back();
        std::printf(
            "chaos_run: quiet passes: %.0f s to %.0f s, keyframes %u -> %u, landmarks %u -> %u, "
            "resident %.1f -> %.1f MB\n",
            first.seconds, last.seconds, first.num_keyfrms, last.num_keyfrms, first.num_lms,
            last.num_lms, first.resident_mb, last.resident_mb);
    }
    // One line per quiet pass lets memory be compared between passes. Heap in use that stays level
    // while the resident size rises points to memory kept by the allocator, not to objects still
    // held.
    for (std::size_t k = 0; k < quiet_pass_ends.size(); ++k) {
        const auto& end = quiet_pass_ends[k];
        std::printf(
            "chaos_run: end of quiet pass %zu: %.0f s, %u keyframes, %u landmarks, resident %.1f "
            "MB, heap in use %.1f MB\n",
            k + 1, end.seconds, end.num_keyfrms, end.num_lms, end.resident_mb, end.heap_mb);
    }
    // The exit code is 2 if a map load was accepted; the counted log lines and the memory figures
    // do not affect it.
    return num_failures == 0 ? 0 : 2;
}
