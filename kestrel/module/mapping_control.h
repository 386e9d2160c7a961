#ifndef KESTREL_MODULE_MAPPING_CONTROL_H
#define KESTREL_MODULE_MAPPING_CONTROL_H

#include <chrono>
#include <functional>

#include "kestrel/module/pause_requester.h"

namespace kestrel {

namespace data {
class keyframe;
}  // namespace data

namespace module {

// The operations of the mapping module that the helpers of the other modules use: the keyframe
// inserter hands keyframes over, the loop bundle adjuster pauses mapping for its write-back.
// They reach the mapping module only through this interface, which `mapping_module` implements,
// so that module/ does not depend on the modules that own its classes.
class mapping_control {
public:
    virtual ~mapping_control() = default;

    // Appends a keyframe to the mapping queue; the queue owns it until it is mapped.
    virtual void queue_keyframe(data::keyframe* keyfrm) = 0;
    virtual unsigned int get_num_queued_keyframes() const = 0;
    // True only while the mapping thread is idle between two cycles.
    virtual bool get_keyframe_acceptability() const = 0;
    // Raises the stop flag of a running local bundle adjustment.
    virtual void abort_local_BA() = 0;
    // While force-to-run is set a requested pause is not taken; refused (false) once paused.
    virtual bool set_force_to_run(bool force_to_run) = 0;

    virtual bool pause_is_requested() const = 0;
    virtual bool is_paused() const = 0;
    // Requests the requester's pause and waits, polling every `poll_interval`, until mapping has
    // paused or does not run (true) or `give_up` holds (false). Either way the requester holds
    // its pause until its resume.
    virtual bool request_pause_and_wait(pause_requester requester,
                                        std::chrono::microseconds poll_interval,
                                        const std::function<bool()>& give_up = {}) = 0;
    // Ends the requester's pause.
    virtual void resume(pause_requester requester) = 0;
};

}  // namespace module
}  // namespace kestrel

#endif  // KESTREL_MODULE_MAPPING_CONTROL_H
