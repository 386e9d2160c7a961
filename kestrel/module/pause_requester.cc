/*
 * Maps a pause requester to fixed text for log lines; a value outside the enumerators falls past
 * the switch to "unknown", so the result is never null.
 */
#include "kestrel/module/pause_requester.h"

namespace kestrel {
namespace module {

const char* to_string(const pause_requester requester) {
    switch (requester) {
        case pause_requester::user:
            return "user";
        case pause_requester::loop_correction:
            return "loop correction";
        case pause_requester::loop_BA:
            return "loop bundle adjustment";
        case pause_requester::file_access:
            return "file access";
    }
    return "unknown";
}

}  // namespace module
}  // namespace kestrel
