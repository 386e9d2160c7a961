#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "kestrel/config.h"
#include "kestrel/data/map_database.h"
#include "kestrel/publish/frame_publisher.h"
#include "kestrel/publish/map_publisher.h"
#include "pangolin_viewer/viewer.h"
#include "tests/support/camera_yaml.h"
#include "tests/support/command_runner.h"
#include "tests/support/eventually.h"
#include "tests/support/idle_system_control.h"

namespace pangolin_viewer {
namespace {

using kestrel::testing::idle_system_control;

// Pixels of `image` whose colour is within 12 grey levels of `bgr` in every channel.
int count_pixels_near(const cv::Mat& image, const cv::Vec3b& bgr) {
    int count = 0;
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) {
            const cv::Vec3b pixel = image.at<cv::Vec3b>(y, x);
            if (std::abs(pixel[0] - bgr[0]) <= 12 && std::abs(pixel[1] - bgr[1]) <= 12 &&
                std::abs(pixel[2] - bgr[2]) <= 12) {
                ++count;
            }
        }
    }
    return count;
}

// A viewer of an empty map over a system that does nothing, as the window tests need it.
class idle_viewer {
public:
    idle_viewer() : idle_viewer(std::make_unique<idle_system_control>()) {}

    const std::shared_ptr<kestrel::config> cfg;
    kestrel::data::map_database map_db;
    const std::shared_ptr<kestrel::publish::frame_publisher> frame_publisher;
    const std::shared_ptr<kestrel::publish::map_publisher> map_publisher;
    // Owned by the viewer; records what the viewer asked of the system.
    idle_system_control* const fake;
    viewer map_viewer;

private:
    explicit idle_viewer(std::unique_ptr<idle_system_control> sys)
        : cfg(std::make_shared<kestrel::config>(
              YAML::Load(kestrel::testing::perspective_camera_yaml()), "test.yaml")),
          frame_publisher(std::make_shared<kestrel::publish::frame_publisher>(cfg, &map_db, 1024)),
          map_publisher(std::make_shared<kestrel::publish::map_publisher>(cfg, &map_db)),
          fake(sys.get()),
          map_viewer(cfg, std::move(sys), frame_publisher, map_publisher) {}
};

// The map window is opened on the (virtual) display, titled as both windows must be, and draws
// the grid and the current camera; the viewer asks the system to terminate when it ends.
TEST(MapWindow, OpensBothWindowsAndDrawsGridAndCamera) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr) {
        GTEST_SKIP() << "no display";
    }
    idle_viewer idle;
    viewer& map_viewer = idle.map_viewer;
    const idle_system_control* fake = idle.fake;
    menu_state menu;
    menu.show_grid = true;
    map_viewer.set_menu_state(menu);

    // Black scheme: background 0.15 grey, grid 0.3 grey, current camera (0.7, 0.7, 1).
    const color_scheme scheme("black");
    const auto to_bgr = [](const float r, const float g, const float b) {
        return cv::Vec3b(static_cast<uchar>(b * 255), static_cast<uchar>(g * 255),
                         static_cast<uchar>(r * 255));
    };
    const auto shows_grid_and_camera = [&](const cv::Mat& image) {
        return !image.empty() && count_pixels_near(image, to_bgr(0.15f, 0.15f, 0.15f)) > 100000 &&
               count_pixels_near(image, to_bgr(0.3f, 0.3f, 0.3f)) > 500 &&
               count_pixels_near(image, to_bgr(0.7f, 0.7f, 1.0f)) > 20;
    };

    // The observer waits (with a timeout) until both windows exist and then until a screenshot
    // shows a drawn map, however slowly the busy machine starts the viewer.
    const kestrel::testing::temporary_directory directory;
    const std::string screenshot = directory.path() + "/screen.png";
    kestrel::testing::command_result windows;
    kestrel::testing::command_result grab;
    cv::Mat image;
    const auto has_both_windows = [&] {
        windows = kestrel::testing::run_command("/usr/bin/xwininfo", {"-root", "-tree"});
        return windows.standard_output.find("\"PangolinViewer: Map Viewer\"") !=
                   std::string::npos &&
               windows.standard_output.find("\"PangolinViewer: Frame Viewer\"") !=
                   std::string::npos;
    };
    const auto grab_shows_map = [&] {
        grab = kestrel::testing::run_command(
            "/usr/bin/ffmpeg",
            {"-loglevel", "error", "-y", "-f", "x11grab", "-video_size", "1024x768", "-i",
             std::string(display) + "+0,0", "-frames:v", "1", screenshot});
        image = grab.exit_code == 0 ? cv::imread(screenshot, cv::IMREAD_COLOR) : cv::Mat();
        return shows_grid_and_camera(image);
    };
    std::thread observer([&] {
        constexpr std::chrono::milliseconds timeout(120000);
        if (kestrel::testing::eventually(has_both_windows, timeout)) {
            kestrel::testing::eventually(grab_shows_map, timeout);
        }
        map_viewer.request_terminate();
    });
    EXPECT_NO_THROW(map_viewer.run());
    observer.join();

    EXPECT_TRUE(fake->terminate_requested);
    EXPECT_NE(windows.standard_output.find("\"PangolinViewer: Map Viewer\""), std::string::npos)
        << windows.standard_output;
    EXPECT_NE(windows.standard_output.find("\"PangolinViewer: Frame Viewer\""), std::string::npos);
    ASSERT_EQ(grab.exit_code, 0) << grab.standard_error;
    ASSERT_FALSE(image.empty());
    EXPECT_GT(count_pixels_near(image, to_bgr(0.15f, 0.15f, 0.15f)), 100000);
    EXPECT_GT(count_pixels_near(image, to_bgr(0.3f, 0.3f, 0.3f)), 500);
    EXPECT_GT(count_pixels_near(image, to_bgr(0.7f, 0.7f, 1.0f)), 20);
}

// The run ends by the menu, a closed map window or a terminate request; the Escape key is no
// way to end it.
TEST(MapWindow, EscapeDoesNotEndTheRun) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no display";
    }
    idle_viewer idle;
    viewer& map_viewer = idle.map_viewer;
    const idle_system_control* fake = idle.fake;

    std::atomic<bool> ended{false};
    kestrel::testing::command_result key;
    unsigned int iterations_after_key = 0;
    std::thread observer([&] {
        std::string window_id;
        kestrel::testing::eventually(
            [&] {
                window_id = kestrel::testing::run_command(
                                "/usr/bin/xdotool",
                                {"search", "--onlyvisible", "--name", map_viewer.map_window_title})
                                .standard_output;
                return !window_id.empty();
            },
            std::chrono::milliseconds(10000));
        window_id = window_id.substr(0, window_id.find('\n'));
        key = kestrel::testing::run_command(
            "/usr/bin/xdotool", {"windowfocus", "--sync", window_id, "keydown", "Escape", "sleep",
                                 "0.2", "keyup", "Escape"});
        // The viewer keeps iterating after the key.
        const unsigned int iterations_at_key = fake->num_pause_queries;
        kestrel::testing::eventually(
            [&] { return ended || fake->num_pause_queries >= iterations_at_key + 30; },
            std::chrono::milliseconds(10000));
        iterations_after_key = fake->num_pause_queries - iterations_at_key;
        map_viewer.request_terminate();
    });
    EXPECT_NO_THROW(map_viewer.run());
    ended = true;
    observer.join();

    ASSERT_EQ(key.exit_code, 0) << key.standard_error;
    EXPECT_GE(iterations_after_key, 30u);
    EXPECT_TRUE(fake->terminate_requested);
}

}  // namespace
}  // namespace pangolin_viewer
