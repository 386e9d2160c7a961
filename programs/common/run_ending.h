#ifndef KESTREL_PROGRAMS_COMMON_RUN_ENDING_H
#define KESTREL_PROGRAMS_COMMON_RUN_ENDING_H

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "programs/common/system_run.h"

namespace kestrel {
namespace driver {

// How a run's feeding went, for the end of the run.
struct feeding_outcome {
    // The tracking time of every timed frame, in seconds.
    std::vector<double> track_times;
    // The input error that ended the feeding (null when it ran to its end).
    std::exception_ptr failure;
    // Throws when the run could not read all of its input; it went on without the rest.
    std::function<void()> check_input;
};

// The input check of a run that could not read `num_unreadable` of the `num_items` `items` (for
// example "frames") of `source`: it throws std::runtime_error "only <n> of the <total> <items>
// of <source> could be read" when that number is not 0.
std::function<void()> all_read_check(unsigned int num_unreadable, std::size_t num_items,
                                     const std::string& items, const std::string& source);

// Ends a map-building run whose system is shut down: stores the map at `map_db_path` when the
// path is given and the run tracked a frame (a run that tracked none keeps the file that was
// there), writes the evaluation log with `eval_log` and prints the tracking times. Then it
// throws what went wrong, the first of: the feeding's failure, the input check's error, and
// std::runtime_error "no frame was tracked" for a run that leaves no keyframe.
void end_mapping_run(system_run& run, const std::string& map_db_path, bool eval_log,
                     const feeding_outcome& outcome);

// Ends a localisation run whose system is shut down: writes the trajectory to
// `trajectory_path` and prints the tracking times, then throws as `end_mapping_run` does, with
// "no frame was localised" for a run that wrote no frame.
void end_localization_run(system_run& run, const std::string& trajectory_path,
                          const feeding_outcome& outcome);

}  // namespace driver
}  // namespace kestrel

#endif  // KESTREL_PROGRAMS_COMMON_RUN_ENDING_H
