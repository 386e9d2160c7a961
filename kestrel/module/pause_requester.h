#ifndef KESTREL_MODULE_PAUSE_REQUESTER_H
#define KESTREL_MODULE_PAUSE_REQUESTER_H

#include <cstddef>

namespace kestrel {
namespace module {

// Who asks a module thread to pause. Each requester holds its own pause and only its own resume
// ends it, so that one requester's resume cannot cut short another's pause: the user's mapping
// switch, the loop correction, the loop bundle adjustment's write-back and the map and
// trajectory file operations of the system.
enum class pause_requester : std::size_t { user, loop_correction, loop_BA, file_access };

constexpr std::size_t num_pause_requesters = 4;

// The requester's name in log lines ("loop correction").
const char* to_string(pause_requester requester);

}  // namespace module
}  // namespace kestrel

#endif  // KESTREL_MODULE_PAUSE_REQUESTER_H
