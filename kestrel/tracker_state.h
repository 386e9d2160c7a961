#ifndef KESTREL_TRACKER_STATE_H
#define KESTREL_TRACKER_STATE_H

namespace kestrel {

// The tracking module's state, shown by the frame publisher.
enum class tracker_state {
    not_initialized = 0,  // no frame tracked yet
    initializing = 1,     // building the initial map
    tracking = 2,         // pose tracked
    lost = 3              // tracking failed; relocalisation is tried on every frame
};

}  // namespace kestrel

#endif  // KESTREL_TRACKER_STATE_H
