/*
 * Measures how long the mapping steps take, both within the current keyframe and over the whole
 * run. A scoped_step passes its own lifetime to add, which books it in the per-keyframe and the
 * running arrays. begin_keyframe clears only the per-keyframe arrays, and end_keyframe counts the
 * wall time since then as busy, including time outside the timed steps.
 */
#include "kestrel/module/mapping_step_times.h"

namespace kestrel {
namespace module {

mapping_step_times::scoped_step::scoped_step(mapping_step_times& times, const step s)
    : times_(times), step_(s), start_(clock::now()) {}

mapping_step_times::scoped_step::~scoped_step() { times_.add(step_, clock::now() - start_); }

void mapping_step_times::start(const clock::time_point now) {
    *this = mapping_step_times();
    // Set after the assignment above, which resets every member, including totals, run counts and
    // busy time.
    start_ = now;
}

void mapping_step_times::begin_keyframe(const clock::time_point now) {
    keyfrm_start_ = now;
    keyfrm_.fill(clock::duration::zero());
    keyfrm_ran_.fill(false);
}

void mapping_step_times::end_keyframe(const clock::time_point now) {
    last_keyfrm_ = now - keyfrm_start_;
    busy_ += last_keyfrm_;
    ++num_keyfrms_;
}

void mapping_step_times::add(const step s, const clock::duration duration) {
    const auto i = static_cast<std::size_t>(s);
    // A step counts once per keyframe however often it is timed.
    if (!keyfrm_ran_.at(i)) {
        // Two timings of 4 ms and 6 ms in one keyframe add 10 ms to the total but one run, so they
        // enter the mean as one 10 ms sample.
        keyfrm_ran_.at(i) = true;
        ++num_runs_.at(i);
    }
    keyfrm_.at(i) += duration;
    total_.at(i) += duration;
}

double mapping_step_times::keyframe_ms(const step s) const {
    return to_ms(keyfrm_.at(static_cast<std::size_t>(s)));
}

double mapping_step_times::last_keyframe_ms() const { return to_ms(last_keyfrm_); }

double mapping_step_times::mean_ms(const step s) const {
    const auto i = static_cast<std::size_t>(s);
    return num_runs_.at(i) == 0 ? 0.0 : to_ms(total_.at(i)) / num_runs_.at(i);
}

double mapping_step_times::busy_share(const clock::time_point now) const {
    const auto elapsed = now - start_;
    // A `now` at or before the start gives 0 instead of a division by zero. A keyframe still open
    // is not in busy_ yet; 3 s busy out of 12 s gives 0.25.
    return elapsed <= clock::duration::zero() ? 0.0
                                              : std::chrono::duration<double>(busy_).count() /
                                                    std::chrono::duration<double>(elapsed).count();
}

double mapping_step_times::elapsed_s(const clock::time_point now) const {
    return std::chrono::duration<double>(now - start_).count();
}

double mapping_step_times::to_ms(const clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

}  // namespace module
}  // namespace kestrel
