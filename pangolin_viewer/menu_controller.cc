/*
 * Compares the menu's values with the state of the system once per iteration and sends a request
 * where they differ. A reset goes first and rewrites the menu, so the later steps see the values
 * it restored. Termination comes last and ends the handling.
 */
#include "pangolin_viewer/menu_controller.h"

namespace pangolin_viewer {

// The toggles are set from the same records that handle_mapping and handle_loop_detection compare
// with, so the first iteration sends no switch request unless the user clicks.
menu_controller::menu_controller(system_control& sys, menu_state& menu)
    : sys_(sys),
      menu_(menu),
      mapping_enabled_(sys.mapping_module_is_enabled()),
      loop_detection_enabled_(sys.loop_detector_is_enabled()) {
    menu_.mapping = mapping_enabled_;
    menu_.loop_detection = loop_detection_enabled_;
}

bool menu_controller::handle(const bool quit_requested, const bool terminate_requested) {
    if (menu_.reset) {
        handle_reset();
    }
    handle_pause();
    handle_mapping();
    handle_loop_detection();

    if (!(menu_.terminate || quit_requested || terminate_requested)) {
        return false;
    }
    // A pause that was requested but not yet taken by the tracker is lifted too, so that the
    // worker can leave a blocked feed and the shutdown does not wait for it forever.
    if (menu_.pause || sys_.tracker_is_paused()) {
        sys_.resume_tracker();
    }
    sys_.request_terminate();
    return true;
}

// Reading clears the flag, so one reset is reported to one caller only.
bool menu_controller::take_reset_done() {
    const bool reset_done = reset_done_;
    reset_done_ = false;
    return reset_done;
}

void menu_controller::handle_reset() {
    menu_.follow_camera = true;
    menu_.show_keyframes = true;
    menu_.show_landmarks = true;
    menu_.show_local_map = true;
    menu_.show_graph = true;
    // The record wins over the toggle: a switch clicked in the same iteration as the reset is
    // dropped. The grid, pause and size values are left as they are.
    menu_.mapping = mapping_enabled_;
    menu_.loop_detection = loop_detection_enabled_;
    menu_.reset = false;
    menu_.terminate = false;

    if (mapping_enabled_) {
        sys_.enable_mapping_module();
    } else {
        sys_.disable_mapping_module();
    }
    if (loop_detection_enabled_) {
        sys_.enable_loop_detector();
    } else {
        sys_.disable_loop_detector();
    }
    reset_done_ = true;
    sys_.request_reset();
}

// Compares with the tracker's own state, not a record, so the pause request is repeated each
// iteration until the tracker reports that it has paused.
void menu_controller::handle_pause() {
    const bool paused = sys_.tracker_is_paused();
    if (menu_.pause && !paused) {
        sys_.pause_tracker();
    } else if (!menu_.pause && paused) {
        sys_.resume_tracker();
    }
}

// The record changes with the request, so one click sends one request.
void menu_controller::handle_mapping() {
    if (menu_.mapping && !mapping_enabled_) {
        sys_.enable_mapping_module();
        mapping_enabled_ = true;
    } else if (!menu_.mapping && mapping_enabled_) {
        sys_.disable_mapping_module();
        mapping_enabled_ = false;
    }
}

void menu_controller::handle_loop_detection() {
    if (menu_.loop_detection && !loop_detection_enabled_) {
        sys_.enable_loop_detector();
        loop_detection_enabled_ = true;
    } else if (!menu_.loop_detection && loop_detection_enabled_) {
        sys_.disable_loop_detector();
        loop_detection_enabled_ = false;
    }
}

}  // namespace pangolin_viewer
