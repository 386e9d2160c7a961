#ifndef KESTREL_PANGOLIN_VIEWER_MENU_STATE_H
#define KESTREL_PANGOLIN_VIEWER_MENU_STATE_H

namespace pangolin_viewer {

// The values of the map window's side menu: toggles, the two buttons (true for the one
// iteration after a click) and the two logarithmic size sliders (0.1 to 10).
struct menu_state {
    static constexpr float min_size = 0.1f;
    static constexpr float max_size = 10.0f;

    bool follow_camera = true;
    bool show_grid = false;
    bool show_keyframes = true;
    bool show_landmarks = true;
    bool show_local_map = true;
    bool show_graph = true;
    bool mapping = true;
    bool loop_detection = true;
    bool pause = false;
    bool reset = false;
    bool terminate = false;
    float frame_size = 1.0f;
    float landmark_size = 1.0f;
};

}  // namespace pangolin_viewer

#endif  // KESTREL_PANGOLIN_VIEWER_MENU_STATE_H
