#ifndef KESTREL_MAPPING_MODULE_H
#define KESTREL_MAPPING_MODULE_H

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kestrel/data/graveyard.h"
#include "kestrel/module/local_map_cleaner.h"
#include "kestrel/module/mapping_control.h"
#include "kestrel/module/mapping_step_times.h"
#include "kestrel/optimize/local_bundle_adjuster.h"

#include "kestrel/module/request_protocol.h"

namespace kestrel {
namespace util {
class worker_pool;
}  // namespace util

class tracking_module;
class global_optimization_module;

namespace data {
class keyframe;
class map_database;
}  // namespace data

// The local mapper. It runs on the mapping thread and takes the keyframes that tracking queues,
// one per cycle, and hands each one on to the global optimisation module. Other threads steer it
// through three flag groups (reset, pause, terminate), each under its own mutex, which the
// thread polls every 3 ms while it waits and once per 5 ms cycle otherwise.
class mapping_module : public module::mapping_control {
public:
    mapping_module(data::map_database* map_db, bool is_monocular);

    ~mapping_module() override;

    mapping_module(const mapping_module&) = delete;
    mapping_module& operator=(const mapping_module&) = delete;

    void set_tracking_module(tracking_module* tracker);
    void set_global_optimization_module(global_optimization_module* global_optimizer);

    // Body of the mapping thread; returns once a termination was requested. The module is marked
    // terminated on every way out, also when an exception leaves this function.
    void run();

    // Appends a keyframe to the first-in first-out queue and aborts a running local adjustment.
    // A queued keyframe stays queued until the thread maps it, also across a pause and a resume.
    void queue_keyframe(data::keyframe* keyfrm) override;
    unsigned int get_num_queued_keyframes() const override;
    // Forgets the keyframes still queued and frees those that are not in the map; for the
    // owner of the module once its thread has ended.
    void delete_queued_keyframes();
    // The smallest tracker's token among the queued keyframes (`graveyard::offline` when none is
    // queued): a queued keyframe's landmark slots are valid for the tracker's token of the step
    // that queued it, until mapping registers its observations.
    data::graveyard::token get_oldest_queued_token() const;

    // True only while the thread sleeps between two cycles.
    bool get_keyframe_acceptability() const override;

    // Raises the stop flag of a running local bundle adjustment.
    void abort_local_BA() override;

    // While force-to-run is set a requested pause is not taken. Setting it is refused (false)
    // once the module is paused.
    bool set_force_to_run(bool force_to_run) override;

    bool pause_is_requested() const override;
    bool is_paused() const override;
    // Each requester holds a pause of its own; mapping resumes once none is held.
    void request_pause(module::pause_requester requester);
    // Requests the requester's pause and waits, polling every `poll_interval`, until the thread
    // has paused or does not run (true) or `give_up` holds (false). Either way the requester
    // holds its pause until its resume.
    bool request_pause_and_wait(module::pause_requester requester,
                                std::chrono::microseconds poll_interval,
                                const std::function<bool()>& give_up = {}) override;
    // Ends the requester's pause; the keyframes still queued are mapped once no pause is held.
    // No effect once the module has terminated.
    void resume(module::pause_requester requester) override;

    // Blocks until the thread has carried out the reset (polled every 3 ms). On a module whose
    // thread is not running the reset is carried out here.
    void request_reset();

    void request_terminate();
    bool is_terminated() const;

    // The keyframe being mapped, or the last one mapped; null before the first one and after a
    // reset.
    data::keyframe* get_current_keyframe() const;

private:
    bool reset_is_requested() const;
    bool terminate_is_requested() const;
    // Raises the local adjustment's stop flag for a pause being requested (under the pause mutex).
    void abort_local_BA_for_pause();

    // Empties the queue and forgets the current keyframe; the caller holds the reset mutex.
    // Queued keyframes that are not in the map go to the graveyard, which frees them with the
    // map that the reset clears.
    void reset();
    // Drops the kept pointers to erased landmarks and keyframes.
    void forget_erased_map_objects();
    // Takes the first queued keyframe and maps it; it becomes the current keyframe. The local
    // bundle adjustment runs on the mapping thread's `solver_pool`.
    void process_queued_keyframe(util::worker_pool& solver_pool);
    // Maps the queued keyframe and hands it to the global optimisation module.
    void map_and_pass_on(util::worker_pool& solver_pool);
    // Debug lines: the step times of the keyframe mapped last, and their means at termination.
    void log_keyframe_step_times() const;
    void log_step_times_summary() const;
    bool keyframe_is_queued() const;

    // Triangulates the current keyframe's free keypoints against its best covisibilities.
    void create_new_landmarks(data::keyframe* cur_keyfrm);
    // New landmarks from the matched index pairs (keyframe 1 index, keyframe 2 index).
    void triangulate_with_two_keyframes(
        data::keyframe* keyfrm_1, data::keyframe* keyfrm_2,
        const std::vector<std::pair<unsigned int, unsigned int>>& matched_idx_pairs);
    // The keyframe's top covisibilities and, for each, its own top covisibilities.
    std::unordered_set<data::keyframe*> get_second_order_covisibilities(
        data::keyframe* cur_keyfrm, unsigned int first_order_thr,
        unsigned int second_order_thr) const;
    // Fuses the current keyframe's landmarks into the targets and theirs into it.
    void fuse_duplicated_landmarks(
        data::keyframe* cur_keyfrm,
        const std::unordered_set<data::keyframe*>& fuse_tgt_keyfrms) const;

    module::request_protocol requests_{"mapping module"};

    tracking_module* tracker_ = nullptr;
    global_optimization_module* global_optimizer_ = nullptr;

    module::local_map_cleaner local_map_cleaner_;

    data::map_database* const map_db_;

    static constexpr data::graveyard::holder holder = data::graveyard::holder::mapping;
    // A queued keyframe with the tracker's token at the time it was queued.
    struct queued_keyframe {
        data::keyframe* keyfrm;
        data::graveyard::token token;
    };
    mutable std::mutex mtx_keyfrm_queue_;
    std::list<queued_keyframe> keyfrms_queue_;

    const optimize::local_bundle_adjuster local_bundle_adjuster_{5, 10};

    // The force-stop flag of the local bundle adjustment, which reads it while others raise it.
    std::atomic<bool> abort_local_BA_{false};
    // Local bundle adjustments that ran to their end and that were aborted, reported when the
    // module terminates; touched by the mapping thread only.
    unsigned int num_local_BA_finished_ = 0;
    unsigned int num_local_BA_aborted_ = 0;
    // The time of each mapping step, logged at debug per keyframe and at termination.
    module::mapping_step_times step_times_;

    const bool is_monocular_;

    std::atomic<bool> keyfrm_acceptability_{true};

    std::atomic<data::keyframe*> cur_keyfrm_{nullptr};
};

}  // namespace kestrel

#endif  // KESTREL_MAPPING_MODULE_H
