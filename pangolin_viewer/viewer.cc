/*
 * Runs the viewer's loop: an iteration polls input, builds the menu, moves the view, copies the
 * map, draws it with the menu on top, shows the frame image and then hands the menu to the
 * controller. The menu state links these steps: the panel writes it, the drawing reads it and the
 * controller turns it into system requests, so a click is drawn before it reaches the system. The
 * loop ends on the terminate button, a closed map window or request_terminate, whose flag is
 * guarded by a mutex because it may be set from another thread.
 */
#include "pangolin_viewer/viewer.h"

#include <cmath>
#include <stdexcept>

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl2.h>
#include <imgui.h>
#include <spdlog/spdlog.h>
#include <Eigen/LU>
#include <opencv2/highgui.hpp>

#include "kestrel/config.h"
#include "kestrel/publish/frame_publisher.h"
#include "kestrel/publish/map_publisher.h"
#include "pangolin_viewer/gl_renderer.h"
#include "pangolin_viewer/map_snapshot.h"
#include "pangolin_viewer/system_adapter.h"
#include "pangolin_viewer/view_camera.h"
#include "pangolin_viewer/viewer_settings.h"

namespace pangolin_viewer {
namespace {

// This size serves as the initial window size, as the image size of the projection and as the
// aspect ratio that fit_view keeps when the window is resized.
constexpr int map_window_width = 1024;
constexpr int map_window_height = 768;
constexpr int menu_panel_width = 175;

// The largest rectangle of the map window's aspect ratio inside the area right of the menu.
struct viewport {
    int x, y, width, height;
};

// Takes the full width first and falls back to the full height if the result is too tall, then
// centres the rectangle. A 1024 x 768 framebuffer with a 175 panel leaves 849 x 768, giving 849 x
// 636 at (175, 66). A 2175 x 750 one leaves 2000 x 750; the height of 1500 does not fit, so the
// result is 1000 x 750 at (675, 0).
viewport fit_view(const int framebuffer_width, const int framebuffer_height,
                  const int panel_width) {
    // At least one pixel each way, so a minimised window or one narrower than the panel gives no
    // zero or negative area.
    const int area_width = std::max(framebuffer_width - panel_width, 1);
    const int area_height = std::max(framebuffer_height, 1);
    const float aspect = static_cast<float>(map_window_width) / map_window_height;
    int width = area_width;
    int height = static_cast<int>(width / aspect);
    if (height > area_height) {
        height = area_height;
        width = static_cast<int>(height * aspect);
    }
    return {panel_width + (area_width - width) / 2, (area_height - height) / 2, width, height};
}

}  // namespace

// The GLFW window with its OpenGL context and the Dear ImGui context bound to it, released in
// reverse order on destruction.
class viewer::window_session {
public:
    explicit window_session(const std::string& title) {
        if (!glfwInit()) {
            throw std::runtime_error("cannot open the map window: no display could be opened");
        }
        window_ =
            glfwCreateWindow(map_window_width, map_window_height, title.c_str(), nullptr, nullptr);
        if (!window_) {
            // The destructor does not run when the constructor throws, so GLFW must be shut down
            // here.
            glfwTerminate();
            throw std::runtime_error("cannot open the map window: no OpenGL context");
        }
        glfwSetWindowPos(window_, 0, 0);
        // The context must be current before GLEW loads the OpenGL functions and before the ImGui
        // renderer starts.
        glfwMakeContextCurrent(window_);
        glewInit();
        IMGUI_CHECKVERSION();
        ImGui::CreateContext();
        // Without a file name ImGui neither loads nor saves its window layout on disk.
        ImGui::GetIO().IniFilename = nullptr;
        // With true the backend installs its own GLFW callbacks, which feed the mouse values that
        // run reads from ImGuiIO.
        ImGui_ImplGlfw_InitForOpenGL(window_, true);
        ImGui_ImplOpenGL2_Init();
    }

    ~window_session() {
        // The backends go before the ImGui context they belong to, and the window with its OpenGL
        // context goes after both.
        ImGui_ImplOpenGL2_Shutdown();
        ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext();
        glfwDestroyWindow(window_);
        glfwTerminate();
    }

    window_session(const window_session&) = delete;
    window_session& operator=(const window_session&) = delete;

    GLFWwindow* get() const { return window_; }

private:
    GLFWwindow* window_ = nullptr;
};

viewer::viewer(const std::shared_ptr<kestrel::config>& cfg, kestrel::system* sys,
               const std::shared_ptr<kestrel::publish::frame_publisher>& frame_publisher,
               const std::shared_ptr<kestrel::publish::map_publisher>& map_publisher)
    : viewer(cfg, std::make_unique<system_adapter>(sys), frame_publisher, map_publisher) {}

viewer::viewer(const std::shared_ptr<kestrel::config>& cfg, std::unique_ptr<system_control> sys,
               const std::shared_ptr<kestrel::publish::frame_publisher>& frame_publisher,
               const std::shared_ptr<kestrel::publish::map_publisher>& map_publisher)
    : viewer(viewer_settings(cfg->yaml_node), std::move(sys), frame_publisher, map_publisher) {}

// The other constructors end up here. The controller's constructor already queries the system and
// writes the menu, so sys_ and menu_ must be declared before controller_: members are initialised
// in declaration order, whatever the order of this list.
viewer::viewer(const viewer_settings& settings, std::unique_ptr<system_control> sys,
               const std::shared_ptr<kestrel::publish::frame_publisher>& frame_publisher,
               const std::shared_ptr<kestrel::publish::map_publisher>& map_publisher)
    : sys_(std::move(sys)),
      frame_publisher_(frame_publisher),
      map_publisher_(map_publisher),
      interval_ms_(compute_interval_ms(settings.fps)),
      viewpoint_x_(settings.viewpoint_x),
      viewpoint_y_(settings.viewpoint_y),
      viewpoint_z_(settings.viewpoint_z),
      viewpoint_f_(settings.viewpoint_f),
      sizes_(settings.sizes),
      scheme_(settings.scheme),
      controller_(*sys_, menu_) {}

viewer::~viewer() = default;

// Converts a frame rate to the wait per iteration, rounded down: 30 gives 33 ms and 60 gives 16
// ms. Zero, negative, infinite and NaN rates count as 30, and rates above 1000 give 1 ms.
unsigned int viewer::compute_interval_ms(const float fps) {
    if (!std::isfinite(fps) || !(fps > 0.0f)) {
        return compute_interval_ms(30.0f);
    }
    // A wait of 0 ms would block the frame window until a key is pressed.
    return std::max(1u, static_cast<unsigned int>(1000.0f / std::min(fps, 1000.0f)));
}

void viewer::request_terminate() {
    std::lock_guard<std::mutex> lock(mtx_terminate_);
    terminate_requested_ = true;
}

bool viewer::terminate_is_requested() const {
    std::lock_guard<std::mutex> lock(mtx_terminate_);
    return terminate_requested_;
}

void viewer::build_menu_panel() {
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(
        ImVec2(static_cast<float>(menu_panel_width), ImGui::GetIO().DisplaySize.y));
    ImGui::Begin("menu", nullptr,
                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_NoTitleBar);
    ImGui::Checkbox("Follow Camera", &menu_.follow_camera);
    ImGui::Checkbox("Show Grid", &menu_.show_grid);
    ImGui::Checkbox("Show Keyframes", &menu_.show_keyframes);
    ImGui::Checkbox("Show Landmarks", &menu_.show_landmarks);
    ImGui::Checkbox("Show Local Map", &menu_.show_local_map);
    ImGui::Checkbox("Show Graph", &menu_.show_graph);
    ImGui::Checkbox("Mapping", &menu_.mapping);
    ImGui::Checkbox("Loop Detection", &menu_.loop_detection);
    ImGui::Checkbox("Pause", &menu_.pause);
    // The button is called first so that it is drawn even while a click is pending; with the
    // operands swapped, the short circuit would skip it. The old value is kept until the
    // controller clears it.
    menu_.reset = ImGui::Button("Reset") || menu_.reset;
    menu_.terminate = ImGui::Button("Terminate") || menu_.terminate;
    ImGui::PushItemWidth(-1.0f);
    ImGui::TextUnformatted("Frame Size");
    ImGui::SliderFloat("##frame_size", &menu_.frame_size, menu_state::min_size,
                       menu_state::max_size, "%.2f", ImGuiSliderFlags_Logarithmic);
    ImGui::TextUnformatted("Landmark Size");
    ImGui::SliderFloat("##landmark_size", &menu_.landmark_size, menu_state::min_size,
                       menu_state::max_size, "%.2f", ImGuiSliderFlags_Logarithmic);
    ImGui::PopItemWidth();
    ImGui::End();
}

void viewer::run() {
    // Created first and destroyed last, so the OpenGL context exists for everything below and is
    // released on an exception too.
    const window_session window(map_window_title);
    gl_renderer::enable_blending_and_depth();

    const Eigen::Vector3f eye(viewpoint_x_, viewpoint_y_, viewpoint_z_);
    // Looks from the configured viewpoint at the world origin. The up vector is -y because y
    // points down in the camera convention used here.
    const Eigen::Matrix4f initial_model_view =
        view_camera::look_at(eye, Eigen::Vector3f::Zero(), Eigen::Vector3f(0.0f, -1.0f, 0.0f));
    // The principal point is the centre of the map window, so the view is symmetric: 1 - 2 * 512 /
    // 1024 = 0.
    view_camera camera(
        view_camera::projection(map_window_width, map_window_height, viewpoint_f_, viewpoint_f_,
                                map_window_width / 2.0f, map_window_height / 2.0f, 0.1f, 1e6f),
        initial_model_view);
    // The state of the follow toggle as last acted upon. Comparing it with the menu shows when the
    // user has switched it.
    bool follow_camera = true;
    const map_drawing drawing(scheme_, sizes_);

    cv::namedWindow(frame_window_title, cv::WINDOW_AUTOSIZE);
    // Beside the map window rather than over it.
    cv::moveWindow(frame_window_title, map_window_width, 0);

    while (true) {
        glfwPollEvents();
        ImGui_ImplOpenGL2_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        build_menu_panel();

        const ImGuiIO& io = ImGui::GetIO();
        // ImGui claims the mouse while it is used on the menu, so dragging a slider does not turn
        // the view as well.
        if (!io.WantCaptureMouse) {
            if (io.MouseDown[0]) {
                camera.rotate(io.MouseDelta.x, io.MouseDelta.y);
            }
            if (io.MouseDown[1]) {
                camera.translate(io.MouseDelta.x, io.MouseDelta.y);
            }
            if (io.MouseWheel != 0.0f) {
                camera.zoom(io.MouseWheel);
            }
        }

        // The map's mutex is held only while this call copies, not during the drawing below.
        const map_snapshot snapshot = take_map_snapshot(*map_publisher_);
        // The snapshot holds world to camera while follow wants camera to world. The inversion is
        // done in double before the cast.
        const Eigen::Matrix4f cam_pose_wc = snapshot.current_cam_pose.inverse().cast<float>();
        // The controller handles a reset at the end of an iteration, so it is seen here in the
        // next one. Setting the flag skips the branch that restores the initial view, so following
        // resumes with the current offset.
        if (controller_.take_reset_done()) {
            follow_camera = true;
        }
        if (menu_.follow_camera && follow_camera) {
            camera.follow(cam_pose_wc);
        } else if (menu_.follow_camera && !follow_camera) {
            // Switching the toggle back on discards the user's mouse navigation: the initial view
            // is set again, now relative to the camera.
            camera.set_model_view(initial_model_view);
            camera.follow(cam_pose_wc);
            follow_camera = true;
        } else if (!menu_.follow_camera && follow_camera) {
            // No call to the camera is needed: it keeps the last followed pose, so the view stays
            // where it was and the mouse still moves it.
            follow_camera = false;
        }

        int framebuffer_width = 0;
        int framebuffer_height = 0;
        glfwGetFramebufferSize(window.get(), &framebuffer_width, &framebuffer_height);
        gl_renderer::clear(scheme_.background_color);
        const viewport view = fit_view(framebuffer_width, framebuffer_height, menu_panel_width);
        gl_renderer::draw(drawing.build(snapshot, menu_), camera.get_projection(),
                          camera.get_model_view(), view.x, view.y, view.width, view.height);

        glViewport(0, 0, framebuffer_width, framebuffer_height);
        ImGui::Render();
        ImGui_ImplOpenGL2_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(window.get());

        cv::imshow(frame_window_title, frame_publisher_->draw_frame(true));
        // Paces the loop and also lets HighGUI process its events, without which the frame window
        // would not be refreshed.
        cv::waitKey(static_cast<int>(interval_ms_));

        // The map window asks to quit when it is closed; keys end nothing.
        if (controller_.handle(glfwWindowShouldClose(window.get()), terminate_is_requested())) {
            // Sets the flag for the button and the closed window too, so terminate_is_requested is
            // true after any of the three ways out.
            request_terminate();
            break;
        }
    }
    spdlog::debug("the viewer loop ended");
}

}  // namespace pangolin_viewer
