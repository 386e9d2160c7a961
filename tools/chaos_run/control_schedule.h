#ifndef KESTREL_TOOLS_CHAOS_RUN_CONTROL_SCHEDULE_H
#define KESTREL_TOOLS_CHAOS_RUN_CONTROL_SCHEDULE_H

#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace kestrel {
namespace tools {

// The public controls that a user (the viewer's menu, a program) calls while the system runs.
enum class control {
    disable_mapping,
    enable_mapping,
    disable_loop_detector,
    enable_loop_detector,
    reset,          // as the menu's Reset: the mapping switch restored, then the request
    pause_tracker,  // paused for a moment, then resumed
    save_map,
    save_trajectory,
    load_map  // refused while the system runs
};

const char* to_string(control action);

// A seeded random series of controls, each after a pause drawn from an exponential law: the same
// seed gives the same series.
class control_schedule {
public:
    // Draws from every control but those `left_out`.
    control_schedule(unsigned int seed, std::chrono::milliseconds mean_interval,
                     const std::vector<control>& left_out = {});

    struct step {
        std::chrono::milliseconds wait;
        control action;
        // How long a paused tracker stays paused.
        std::chrono::milliseconds hold;
    };
    step next();

private:
    std::mt19937 engine_;
    std::exponential_distribution<double> interval_ms_;
    std::vector<control> actions_;
    std::uniform_int_distribution<std::size_t> action_;
    std::uniform_int_distribution<int> hold_ms_;
};

}  // namespace tools
}  // namespace kestrel

#endif  // KESTREL_TOOLS_CHAOS_RUN_CONTROL_SCHEDULE_H
