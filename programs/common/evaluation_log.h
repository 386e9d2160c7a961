#ifndef KESTREL_PROGRAMS_COMMON_EVALUATION_LOG_H
#define KESTREL_PROGRAMS_COMMON_EVALUATION_LOG_H

#include <string>
#include <vector>

#include "kestrel/system.h"

namespace kestrel {
namespace driver {

// The files that a map-building run leaves for evaluation in the working directory: the frame
// trajectory of every tracked frame in the TUM format (frame_trajectory.txt) and the tracking
// time of every fed frame, in seconds, one a line in feeding order (track_times.txt). A run that
// tracked no frame leaves no frame_trajectory.txt, also none of an earlier run.
void write_evaluation_log(kestrel::system& sys, const std::vector<double>& track_times);

}  // namespace driver
}  // namespace kestrel

#endif  // KESTREL_PROGRAMS_COMMON_EVALUATION_LOG_H
