/*
 * Produces the random series of controls for a stress run, along with their display names. The
 * constructor fixes the set of controls to draw from, and each next() takes a wait, a control and
 * a hold time from one seeded engine. The series therefore depends on the order and number of
 * draws.
 */
#include "tools/chaos_run/control_schedule.h"

#include <algorithm>
#include <stdexcept>

namespace kestrel {
namespace tools {

const char* to_string(const control action) {
    switch (action) {
        case control::disable_mapping:
            return "disable mapping";
        case control::enable_mapping:
            return "enable mapping";
        case control::disable_loop_detector:
            return "disable loop detector";
        case control::enable_loop_detector:
            return "enable loop detector";
        case control::reset:
            return "reset";
        case control::pause_tracker:
            return "pause tracker";
        case control::save_map:
            return "save map";
        case control::save_trajectory:
            return "save trajectory";
        case control::load_map:
            return "load map";
    }
    return "unknown";
}

namespace {

std::vector<control> all_but(const std::vector<control>& left_out) {
    std::vector<control> actions;
    // Relies on the enumerators running from 0 without gaps and on load_map being the last; one
    // added after it would not be drawn.
    for (int a = 0; a <= static_cast<int>(control::load_map); ++a) {
        const auto action = static_cast<control>(a);
        if (std::find(left_out.begin(), left_out.end(), action) == left_out.end()) {
            actions.push_back(action);
        }
    }
    if (actions.empty()) {
        throw std::invalid_argument("no control is left to draw");
    }
    return actions;
}

}  // namespace

// The rate is the inverse of the mean: 1500 ms gives 1/1500 per ms. The index range includes both
// ends, hence size() - 1, which cannot wrap because all_but() throws on an empty list.
control_schedule::control_schedule(const unsigned int seed,
                                   const std::chrono::milliseconds mean_interval,
                                   const std::vector<control>& left_out)
    : engine_(seed),
      interval_ms_(1.0 / static_cast<double>(mean_interval.count())),
      actions_(all_but(left_out)),
      action_(0, actions_.size() - 1),
      hold_ms_(0, 500) {}

control_schedule::step control_schedule::next() {
    step s;
    s.wait = std::chrono::milliseconds(static_cast<long>(interval_ms_(engine_)));
    s.action = actions_.at(action_(engine_));
    s.hold = std::chrono::milliseconds(hold_ms_(engine_));
    return s;
}

}  // namespace tools
}  // namespace kestrel
