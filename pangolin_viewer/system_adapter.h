/*
 * Lets the menu code drive the real SLAM system through the abstract system_control interface.
 */
#ifndef KESTREL_PANGOLIN_VIEWER_SYSTEM_ADAPTER_H
#define KESTREL_PANGOLIN_VIEWER_SYSTEM_ADAPTER_H

#include "pangolin_viewer/system_control.h"

namespace kestrel {
class system;
}  // namespace kestrel

namespace pangolin_viewer {

// The viewer's request operations, forwarded to the SLAM system.
class system_adapter final : public system_control {
public:
    // The pointer is stored without a check and dereferenced by every operation, so it must be
    // non-null and stay valid for as long as the adapter is used.
    explicit system_adapter(kestrel::system* sys) : sys_(sys) {}

    bool mapping_module_is_enabled() const override;
    bool loop_detector_is_enabled() const override;
    void enable_mapping_module() override;
    void disable_mapping_module() override;
    void enable_loop_detector() override;
    void disable_loop_detector() override;
    bool tracker_is_paused() const override;
    void pause_tracker() override;
    void resume_tracker() override;
    void request_reset() override;
    void request_terminate() override;

private:
    // Not owned: the adapter never deletes it. Only the pointer is const, so the system can still
    // be changed through it.
    kestrel::system* const sys_;
};

}  // namespace pangolin_viewer

#endif  // KESTREL_PANGOLIN_VIEWER_SYSTEM_ADAPTER_H
