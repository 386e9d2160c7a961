#ifndef KESTREL_PANGOLIN_VIEWER_MENU_CONTROLLER_H
#define KESTREL_PANGOLIN_VIEWER_MENU_CONTROLLER_H

#include "pangolin_viewer/menu_state.h"
#include "pangolin_viewer/system_control.h"

namespace pangolin_viewer {

// Turns the menu's values into requests to the system once per viewer iteration: reset, pause,
// the mapping and loop-detection switches, and terminate. It keeps the viewer's own records of
// the two switches, which a reset re-applies.
class menu_controller {
public:
    // Records the switches as the system has them and sets the menu's toggles to match.
    menu_controller(system_control& sys, menu_state& menu);

    // Handles the menu after drawing. `quit_requested` is the map window's close request.
    // Returns true when the viewer must stop: the system has then been asked to terminate.
    bool handle(bool quit_requested, bool terminate_requested);

    // True once after a reset, which makes the view follow the camera again.
    bool take_reset_done();

    bool mapping_enabled() const { return mapping_enabled_; }
    bool loop_detection_enabled() const { return loop_detection_enabled_; }

private:
    void handle_reset();
    void handle_pause();
    void handle_mapping();
    void handle_loop_detection();

    system_control& sys_;
    menu_state& menu_;
    bool mapping_enabled_;
    bool loop_detection_enabled_;
    bool reset_done_ = false;
};

}  // namespace pangolin_viewer

#endif  // KESTREL_PANGOLIN_VIEWER_MENU_CONTROLLER_H
