#ifndef KESTREL_PANGOLIN_VIEWER_SYSTEM_CONTROL_H
#define KESTREL_PANGOLIN_VIEWER_SYSTEM_CONTROL_H

namespace pangolin_viewer {

// The request operations of the SLAM system that the viewer's menu uses. The viewer reaches the
// system only through them; tests put a recording fake in its place.
class system_control {
public:
    virtual ~system_control() = default;

    virtual bool mapping_module_is_enabled() const = 0;
    virtual bool loop_detector_is_enabled() const = 0;
    virtual void enable_mapping_module() = 0;
    virtual void disable_mapping_module() = 0;
    virtual void enable_loop_detector() = 0;
    virtual void disable_loop_detector() = 0;
    virtual bool tracker_is_paused() const = 0;
    virtual void pause_tracker() = 0;
    virtual void resume_tracker() = 0;
    virtual void request_reset() = 0;
    virtual void request_terminate() = 0;
};

}  // namespace pangolin_viewer

#endif  // KESTREL_PANGOLIN_VIEWER_SYSTEM_CONTROL_H
