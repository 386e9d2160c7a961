#ifndef KESTREL_MODULE_LOOP_BUNDLE_ADJUSTER_H
#define KESTREL_MODULE_LOOP_BUNDLE_ADJUSTER_H

#include <atomic>
#include <mutex>

#include "kestrel/module/mapping_control.h"

namespace kestrel {

namespace data {
class map_database;
}  // namespace data

namespace module {

// The global bundle adjustment (Huber kernels) that follows a loop correction, on a thread of
// its own, and the write-back of its result: keyframes and landmarks that took part take their
// adjusted values; those created meanwhile move rigidly with their spanning parent (keyframes,
// breadth first from the origin) or their reference keyframe (landmarks). A newer correction or
// an abort abandons it, also while the write-back waits for mapping to pause. The write-back's
// pause of mapping is its own, so mapping that the user switched off stays paused after it.
class loop_bundle_adjuster {
public:
    loop_bundle_adjuster(data::map_database* map_db, unsigned int num_iter);

    void set_mapping_module(mapping_control* mapper);

    // Called at the start of every loop correction: an adjustment already running discards its
    // result.
    void count_loop_BA_execution();

    // Stops a running adjustment; it then writes nothing. Returns once a write-back under way
    // has ended.
    void abort();

    bool is_running() const;

    // The body of the loop-BA thread; `loop_keyfrm_id` is the current keyframe of the loop
    // correction that started it. An exception leaves the adjuster idle (not running) and the
    // mapping module as the user left it.
    void optimize(unsigned int loop_keyfrm_id);

protected:
    // Moves every keyframe reachable from the origin to its adjusted pose, carrying keyframes
    // that did not take part along with their spanning parent. Each keyframe is visited once,
    // also when the spanning tree read from a map file has a cycle.
    void propagate_keyframe_poses(unsigned int loop_keyfrm_id) const;
    // Moves every landmark to its adjusted position, or with its reference keyframe.
    void update_landmark_positions(unsigned int loop_keyfrm_id) const;

private:
    // Waits for mapping to pause; false when an abort came first.
    bool pause_mapping() const;
    void resume_mapping() const;

    data::map_database* const map_db_;
    mapping_control* mapper_ = nullptr;
    const unsigned int num_iter_;

    mutable std::mutex mtx_thread_;
    unsigned int num_exec_loop_BA_ = 0;
    // Also the stop flag of the running bundle adjustment, which reads it without the mutex.
    std::atomic<bool> abort_loop_BA_{false};
    bool loop_BA_is_running_ = false;
};

}  // namespace module
}  // namespace kestrel

#endif  // KESTREL_MODULE_LOOP_BUNDLE_ADJUSTER_H
