#ifndef KESTREL_MODULE_INITIALIZER_STATE_H
#define KESTREL_MODULE_INITIALIZER_STATE_H

namespace kestrel {
namespace module {

// The map initialiser's state, read by the tracking module after each frame.
enum class initializer_state {
    not_ready = 0,     // no reference frame
    initializing = 1,  // reference frame held, waiting for a good second frame
    wrong = 2,         // a map was built and judged wrong: the system must be reset
    succeeded = 3      // the first map exists
};

}  // namespace module
}  // namespace kestrel

#endif  // KESTREL_MODULE_INITIALIZER_STATE_H
