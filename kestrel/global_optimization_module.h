#ifndef KESTREL_GLOBAL_OPTIMIZATION_MODULE_H
#define KESTREL_GLOBAL_OPTIMIZATION_MODULE_H

#include <atomic>
#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "kestrel/data/graveyard.h"
#include "kestrel/module/request_protocol.h"
#include "kestrel/util/sim3.h"

namespace kestrel {

class tracking_module;
class mapping_module;

namespace data {
class keyframe;
class landmark;
class map_database;
class bow_database;
class bow_vocabulary;
}  // namespace data

namespace module {
class loop_detector;
class loop_bundle_adjuster;
}  // namespace module

namespace optimize {
class graph_optimizer;
}  // namespace optimize

namespace util {
class guarded_thread;
}  // namespace util

// The loop closer. It runs on the global optimisation thread and examines, one per cycle, the
// keyframes that the mapping module has finished. When the loop detector finds a loop it moves the
// current keyframe's neighbourhood by the detected similarity, merges the landmarks seen on both
// sides, optimises the essential graph, records the loop edge and starts a global bundle
// adjustment on a guarded thread of its own: an exception there ends this module's thread by an
// exception too, which the system reports and answers with an orderly shutdown. It follows the
// request protocol of the mapping module on flags of its own: reset, pause and terminate, each
// under its own mutex, polled every 3 ms while it waits and once per 5 ms cycle otherwise.
class global_optimization_module {
public:
    global_optimization_module(data::map_database* map_db, data::bow_database* bow_db,
                               data::bow_vocabulary* bow_vocab, bool fix_scale);

    virtual ~global_optimization_module();

    global_optimization_module(const global_optimization_module&) = delete;
    global_optimization_module& operator=(const global_optimization_module&) = delete;

    void set_tracking_module(tracking_module* tracker);
    void set_mapping_module(mapping_module* mapper);

    void enable_loop_detector();
    void disable_loop_detector();
    bool loop_detector_is_enabled() const;

    // True while a loop bundle adjustment runs on its own thread.
    bool loop_BA_is_running() const;

    // Body of the global optimisation thread; returns once a termination was requested, and
    // throws std::runtime_error once a loop bundle adjustment has failed. The module is marked
    // terminated on every way out, also when an exception leaves this function.
    void run();

    // Appends a keyframe to the queue; the map's first keyframe (id 0) is never queued. Throws
    // std::invalid_argument for a null keyframe.
    void queue_keyframe(data::keyframe* keyfrm);
    unsigned int get_num_queued_keyframes() const;

    // Each requester holds a pause of its own; the module resumes once none is held.
    void request_pause(module::pause_requester requester);
    // Requests the requester's pause and waits, polling every `poll_interval`, until the thread
    // has paused or does not run.
    bool request_pause_and_wait(module::pause_requester requester,
                                std::chrono::microseconds poll_interval);
    bool is_paused() const;
    // Ends the requester's pause; no effect once the module has terminated.
    void resume(module::pause_requester requester);

    // Blocks until the thread has carried out the reset (polled every 3 ms). On a module whose
    // thread is not running the reset is carried out here.
    void request_reset();

    void request_terminate();
    bool is_terminated() const;

protected:
    // What the loop detector hands over for a correction: the current keyframe, the loop-side
    // keyframe it closes with, the corrected similarity world to current, the loop-side landmark
    // matched to each keypoint of the current keyframe (or null) and the landmarks around the
    // loop-side keyframe.
    struct detected_loop {
        data::keyframe* cur_keyfrm;
        data::keyframe* candidate_keyfrm;
        util::sim3 Sim3_world_to_current;
        std::vector<data::landmark*> curr_match_lms;
        std::vector<data::landmark*> cand_neighbor_lms;
    };

    // Asks the loop detector whether the pinned keyframe closes a loop, and what it found.
    virtual std::optional<detected_loop> detect_loop(data::keyframe* keyfrm);
    // Pauses the mapping module and the loop bundle adjustment, applies the correction and
    // starts a new loop bundle adjustment, then ends its own pause of mapping. A reset or a
    // termination requested while it waits for mapping to pause leaves the loop uncorrected.
    void correct_loop(const detected_loop& loop);
    // The correction itself, with mapping paused: moves the current keyframe's neighbourhood,
    // merges the landmarks of both sides, optimises the essential graph and records the loop
    // edge.
    void apply_loop_correction(const detected_loop& loop);

private:
    bool pause_is_requested() const;
    bool reset_is_requested() const;
    bool terminate_is_requested() const;

    // Empties the queue; the caller holds the reset mutex.
    void reset();

    // Drops the kept pointers to erased keyframes and landmarks.
    void forget_erased_map_objects();
    // Takes the first queued keyframe and asks the loop detector about it.
    void examine_queued_keyframe();
    bool keyframe_is_queued() const;

    // Keyframe to similarity, ordered by keyframe pointer.
    using keyframe_sim3_map = std::map<data::keyframe*, util::sim3>;

    keyframe_sim3_map get_Sim3s_before_loop_correction(
        const std::vector<data::keyframe*>& neighbors) const;
    keyframe_sim3_map get_Sim3s_after_loop_correction(
        const Eigen::Matrix4d& cam_pose_wc_before_correction, const util::sim3& g2o_Sim3_cw,
        const std::vector<data::keyframe*>& neighbors) const;
    void correct_covisibility_landmarks(unsigned int cur_keyfrm_id,
                                        const keyframe_sim3_map& Sim3s_nw_after_correction,
                                        const keyframe_sim3_map& Sim3s_nw_before_correction) const;
    void correct_covisibility_keyframes(const keyframe_sim3_map& Sim3s_nw_after_correction) const;
    void replace_duplicated_landmarks(const detected_loop& loop,
                                      const keyframe_sim3_map& Sim3s_nw_after_correction) const;
    std::map<data::keyframe*, std::set<data::keyframe*>> extract_new_connections(
        const std::vector<data::keyframe*>& covisibilities) const;
    // Stops a running loop bundle adjustment and joins its thread.
    void stop_loop_BA();
    // Joins the thread of a finished loop bundle adjustment.
    void join_loop_BA();

    static constexpr data::graveyard::holder holder = data::graveyard::holder::global_optimization;
    module::request_protocol requests_{"global optimization module"};

    tracking_module* tracker_ = nullptr;
    mapping_module* mapper_ = nullptr;

    data::map_database* const map_db_;
    data::bow_database* const bow_db_;
    data::bow_vocabulary* const bow_vocab_;
    const bool fix_scale_;

    const std::unique_ptr<module::loop_detector> loop_detector_;
    const std::unique_ptr<module::loop_bundle_adjuster> loop_bundle_adjuster_;

    mutable std::mutex mtx_keyfrm_queue_;
    std::list<data::keyframe*> keyfrms_queue_;

    std::atomic<data::keyframe*> cur_keyfrm_{nullptr};

    const std::unique_ptr<optimize::graph_optimizer> graph_optimizer_;
    std::unique_ptr<util::guarded_thread> thread_for_loop_BA_;
    // Set on the loop-BA thread when an exception ended the adjustment.
    std::atomic<bool> loop_BA_has_failed_{false};
};

}  // namespace kestrel

#endif  // KESTREL_GLOBAL_OPTIMIZATION_MODULE_H
