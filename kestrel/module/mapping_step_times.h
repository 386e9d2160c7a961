#ifndef KESTREL_MODULE_MAPPING_STEP_TIMES_H
#define KESTREL_MODULE_MAPPING_STEP_TIMES_H

#include <array>
#include <chrono>
#include <cstddef>

namespace kestrel {
namespace module {

// Where the mapping thread's time goes, for the debug log: the wall time of each step of mapping
// one keyframe, summed over the keyframes that ran the step, and the time spent mapping at all
// (busy) against the time since the thread started. Touched by the mapping thread only.
class mapping_step_times {
public:
    using clock = std::chrono::steady_clock;

    enum class step : std::size_t {
        registration,
        landmark_culling,
        triangulation,
        fusion,
        local_BA,
        keyframe_culling
    };
    static constexpr std::size_t num_steps = 6;

    // Adds the time from its construction to its destruction to one step of the keyframe.
    class scoped_step {
    public:
        scoped_step(mapping_step_times& times, step s);
        ~scoped_step();

        scoped_step(const scoped_step&) = delete;
        scoped_step& operator=(const scoped_step&) = delete;

    private:
        mapping_step_times& times_;
        const step step_;
        const clock::time_point start_;
    };

    // The thread's start, from which the busy share is taken.
    void start(clock::time_point now = clock::now());

    // Opens a keyframe: its step times start at zero.
    void begin_keyframe(clock::time_point now = clock::now());
    // Closes the keyframe opened last and adds its time to the busy time.
    void end_keyframe(clock::time_point now = clock::now());
    void add(step s, clock::duration duration);

    // The step's time for the keyframe opened last, in milliseconds.
    double keyframe_ms(step s) const;
    // The whole time of the keyframe closed last, in milliseconds.
    double last_keyframe_ms() const;
    // The mean step time over the keyframes that ran the step (0 when none did), milliseconds.
    double mean_ms(step s) const;
    unsigned int num_keyframes() const { return num_keyfrms_; }
    // The share of the time since `start` spent between `begin_keyframe` and `end_keyframe`.
    double busy_share(clock::time_point now = clock::now()) const;
    // Seconds since `start`.
    double elapsed_s(clock::time_point now = clock::now()) const;

private:
    static double to_ms(clock::duration duration);

    clock::time_point start_{};
    clock::time_point keyfrm_start_{};
    clock::duration busy_{0};
    clock::duration last_keyfrm_{0};
    unsigned int num_keyfrms_ = 0;

    std::array<clock::duration, num_steps> keyfrm_{};
    std::array<bool, num_steps> keyfrm_ran_{};
    std::array<clock::duration, num_steps> total_{};
    std::array<unsigned int, num_steps> num_runs_{};
};

}  // namespace module
}  // namespace kestrel

#endif  // KESTREL_MODULE_MAPPING_STEP_TIMES_H
