/*
 * Finishes a run in a fixed order: the results are stored, the tracking times printed, and only
 * then is an error of the feeding or the input thrown. A run cut short by bad input thus still
 * leaves what it had computed. Both endings share the step that reports those errors, and each
 * adds its own error for a run without a result.
 */
#include "programs/common/run_ending.h"

#include <stdexcept>

#include <spdlog/spdlog.h>

#include "kestrel/publish/map_publisher.h"
#include "programs/common/evaluation_log.h"

namespace kestrel {
namespace driver {
namespace {

// The errors of the feeding and of the input, once the results are stored.
void report_input_errors(const feeding_outcome& outcome) {
    // A null failure must not be rethrown, nor an empty function called; either one means there is
    // nothing to report from it.
    if (outcome.failure) {
        std::rethrow_exception(outcome.failure);
    }
    if (outcome.check_input) {
        outcome.check_input();
    }
}

bool map_has_keyframes(kestrel::system& sys) {
    std::vector<data::keyframe*> keyfrms;
    sys.get_map_publisher()->get_keyframes(keyfrms);
    return !keyfrms.empty();
}

}  // namespace

std::function<void()> all_read_check(const unsigned int num_unreadable, const std::size_t num_items,
                                     const std::string& items, const std::string& source) {
    // Captured by value, because the check is called after the feeding, when the caller's strings
    // may be gone. With 3 of 100 frames unreadable the message begins "only 97 of the 100 frames".
    // The first number must not exceed the second, or the unsigned difference wraps.
    return [num_unreadable, num_items, items, source] {
        if (num_unreadable > 0) {
            throw std::runtime_error("only " + std::to_string(num_items - num_unreadable) +
                                     " of the " + std::to_string(num_items) + " " + items + " of " +
                                     source + " could be read");
        }
    };
}

void end_mapping_run(system_run& run, const std::string& map_db_path, const bool eval_log,
                     const feeding_outcome& outcome) {
    kestrel::system& sys = run.get_system();
    // Decides both whether a map is stored here and whether the run is reported as a failure at
    // the end.
    const bool tracked = map_has_keyframes(sys);
    if (!map_db_path.empty()) {
        if (tracked) {
            sys.save_map_database(map_db_path);
        } else {
            spdlog::warn("the map is empty: nothing is stored at {}", map_db_path);
        }
    }
    if (eval_log) {
        write_evaluation_log(sys, outcome.track_times);
    }
    print_tracking_time_statistics(outcome.track_times);
    report_input_errors(outcome);
    if (!tracked) {
        throw std::runtime_error("no frame was tracked");
    }
}

void end_localization_run(system_run& run, const std::string& trajectory_path,
                          const feeding_outcome& outcome) {
    const unsigned int num_localized =
        run.get_system().save_frame_trajectory(trajectory_path, "TUM");
    print_tracking_time_statistics(outcome.track_times);
    report_input_errors(outcome);
    if (num_localized == 0) {
        throw std::runtime_error("no frame was localised");
    }
}

}  // namespace driver
}  // namespace kestrel
