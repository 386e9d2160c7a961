#ifndef KESTREL_PANGOLIN_VIEWER_VIEWER_H
#define KESTREL_PANGOLIN_VIEWER_VIEWER_H

#include <memory>
#include <mutex>
#include <string>

#include "pangolin_viewer/color_scheme.h"
#include "pangolin_viewer/map_drawing.h"
#include "pangolin_viewer/menu_controller.h"
#include "pangolin_viewer/menu_state.h"
#include "pangolin_viewer/system_control.h"
#include "pangolin_viewer/viewer_settings.h"

namespace kestrel {
class config;
class system;
namespace publish {
class frame_publisher;
class map_publisher;
}  // namespace publish
}  // namespace kestrel

namespace pangolin_viewer {

// The map viewer: a map window (OpenGL through GLFW, menu through Dear ImGui) that draws the
// grid, the current camera, the keyframes with their graph edges and the landmarks, and a frame
// window (OpenCV) that shows the frame publisher's image. It reads only the two publishers and
// reaches the system only through its request operations.
class viewer {
public:
    // Reads the `PangolinViewer.` keys (viewer_settings); throws std::runtime_error for a value
    // that cannot work and for an unknown colour scheme. Creates no window.
    viewer(const std::shared_ptr<kestrel::config>& cfg, kestrel::system* sys,
           const std::shared_ptr<kestrel::publish::frame_publisher>& frame_publisher,
           const std::shared_ptr<kestrel::publish::map_publisher>& map_publisher);

    // The same over any implementation of the system's request operations (tests use a fake).
    viewer(const std::shared_ptr<kestrel::config>& cfg, std::unique_ptr<system_control> sys,
           const std::shared_ptr<kestrel::publish::frame_publisher>& frame_publisher,
           const std::shared_ptr<kestrel::publish::map_publisher>& map_publisher);

    ~viewer();

    viewer(const viewer&) = delete;
    viewer& operator=(const viewer&) = delete;

    // Opens both windows and runs the drawing loop on the calling thread until the menu, the
    // map window or `request_terminate` ends it; the system has then been asked to terminate.
    // Throws std::runtime_error when the map window cannot be opened.
    void run();

    // Callable from any thread; the loop ends at the end of its current iteration.
    void request_terminate();

    // Replaces the menu's values; only before `run` (tests start with other toggles this way).
    void set_menu_state(const menu_state& menu) { menu_ = menu; }
    const menu_state& get_menu_state() const { return menu_; }

    unsigned int get_interval_ms() const { return interval_ms_; }
    const color_scheme& get_color_scheme() const { return scheme_; }
    float get_viewpoint_x() const { return viewpoint_x_; }
    float get_viewpoint_y() const { return viewpoint_y_; }
    float get_viewpoint_z() const { return viewpoint_z_; }
    float get_viewpoint_f() const { return viewpoint_f_; }
    const drawing_sizes& get_drawing_sizes() const { return sizes_; }

    // The wait of the frame window per iteration for a viewer frame rate: 1000 / fps truncated,
    // with rates that are not positive and finite taken as 30 and rates above 1000 as 1000.
    static unsigned int compute_interval_ms(float fps);

    const std::string map_window_title = "PangolinViewer: Map Viewer";
    const std::string frame_window_title = "PangolinViewer: Frame Viewer";

private:
    class window_session;

    viewer(const viewer_settings& settings, std::unique_ptr<system_control> sys,
           const std::shared_ptr<kestrel::publish::frame_publisher>& frame_publisher,
           const std::shared_ptr<kestrel::publish::map_publisher>& map_publisher);

    bool terminate_is_requested() const;
    // Builds the menu panel for this iteration from `menu_`.
    void build_menu_panel();

    std::unique_ptr<system_control> sys_;
    std::shared_ptr<kestrel::publish::frame_publisher> frame_publisher_;
    std::shared_ptr<kestrel::publish::map_publisher> map_publisher_;

    unsigned int interval_ms_;
    float viewpoint_x_;
    float viewpoint_y_;
    float viewpoint_z_;
    float viewpoint_f_;
    drawing_sizes sizes_;
    color_scheme scheme_;

    menu_state menu_;
    menu_controller controller_;

    mutable std::mutex mtx_terminate_;
    bool terminate_requested_ = false;
};

}  // namespace pangolin_viewer

#endif  // KESTREL_PANGOLIN_VIEWER_VIEWER_H
