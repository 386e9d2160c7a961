#ifndef KESTREL_TESTS_SUPPORT_IDLE_SYSTEM_CONTROL_H
#define KESTREL_TESTS_SUPPORT_IDLE_SYSTEM_CONTROL_H

#include <atomic>

#include "pangolin_viewer/system_control.h"

namespace kestrel {
namespace testing {

// A system behind the viewer that does nothing: mapping and loop detection enabled, the tracker
// running, every command ignored except a terminate request, which it records. It counts the
// viewer's iterations by their pause queries.
class idle_system_control final : public pangolin_viewer::system_control {
public:
    bool mapping_module_is_enabled() const override { return true; }
    bool loop_detector_is_enabled() const override { return true; }
    void enable_mapping_module() override {}
    void disable_mapping_module() override {}
    void enable_loop_detector() override {}
    void disable_loop_detector() override {}
    bool tracker_is_paused() const override {
        ++num_pause_queries;
        return false;
    }
    void pause_tracker() override {}
    void resume_tracker() override {}
    void request_reset() override {}
    void request_terminate() override { terminate_requested = true; }

    bool terminate_requested = false;
    mutable std::atomic<unsigned int> num_pause_queries{0};
};

}  // namespace testing
}  // namespace kestrel

#endif  // KESTREL_TESTS_SUPPORT_IDLE_SYSTEM_CONTROL_H
