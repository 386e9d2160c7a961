/*
 * Checks how the viewer's menu is turned into requests to the running system. A test edits the
 * shared menu state, calls handle once per simulated iteration and reads which requests reached a
 * fake system, and in which order. Requests are expected only where the menu and the system
 * differ, apart from a reset, which repeats the switches. The two arguments of handle are further
 * ways to ask for the end, besides the menu's own button.
 */
#include "pangolin_viewer/menu_controller.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pangolin_viewer {
namespace {

// Records every request; the tracker takes a pause only when `takes_pause` is set.
class fake_system final : public system_control {
public:
    bool mapping_module_is_enabled() const override { return mapping; }
    bool loop_detector_is_enabled() const override { return loop_detector; }
    // The comma operator runs record first and then sets the flag, so each call is logged even
    // when the flag already has that value.
    void enable_mapping_module() override { record("enable_mapping"), mapping = true; }
    void disable_mapping_module() override { record("disable_mapping"), mapping = false; }
    void enable_loop_detector() override { record("enable_loop"), loop_detector = true; }
    void disable_loop_detector() override { record("disable_loop"), loop_detector = false; }
    bool tracker_is_paused() const override { return paused; }
    // With takes_pause off the request is logged but paused stays false, like a tracker that has
    // not yet reached the point where it stops.
    void pause_tracker() override { record("pause"), paused = takes_pause; }
    void resume_tracker() override { record("resume"), paused = false; }
    void request_reset() override { record("reset"); }
    void request_terminate() override { record("terminate"); }

    void record(const std::string& request) { requests.push_back(request); }
    // Returns the log and leaves it empty, so each check sees only what was requested since the
    // previous one.
    std::vector<std::string> take_requests() { return std::exchange(requests, {}); }

    bool mapping = true;
    bool loop_detector = false;
    bool paused = false;
    bool takes_pause = true;
    std::vector<std::string> requests;
};

using requests = std::vector<std::string>;

TEST(MenuController, SwitchesFollowTheMenuOnlyOnChange) {
    fake_system sys;
    menu_state menu;
    menu_controller controller(sys, menu);
    // After construction the menu shows the system's state: the fake starts with mapping on and
    // loop detection off.
    EXPECT_TRUE(menu.mapping);
    EXPECT_FALSE(menu.loop_detection);

    EXPECT_FALSE(controller.handle(false, false));
    EXPECT_EQ(sys.take_requests(), requests{});

    menu.mapping = false;
    menu.loop_detection = true;
    controller.handle(false, false);
    EXPECT_EQ(sys.take_requests(), (requests{"disable_mapping", "enable_loop"}));
    // The same menu a second time asks for nothing, because both changes have already been passed
    // on.
    controller.handle(false, false);
    EXPECT_EQ(sys.take_requests(), requests{});
}

TEST(MenuController, PauseAndResume) {
    fake_system sys;
    menu_state menu;
    menu_controller controller(sys, menu);
    menu.pause = true;
    controller.handle(false, false);
    EXPECT_EQ(sys.take_requests(), requests{"pause"});
    // The pause is in effect by now and the menu still asks for it, so it is not requested again.
    controller.handle(false, false);
    EXPECT_EQ(sys.take_requests(), requests{});
    menu.pause = false;
    controller.handle(false, false);
    EXPECT_EQ(sys.take_requests(), requests{"resume"});
}

TEST(MenuController, ResetKeepsGridPauseAndSlidersAndReappliesTheSwitches) {
    fake_system sys;
    menu_state menu;
    menu_controller controller(sys, menu);
    // These values are set away from what the reset restores or keeps: the grid and the frame size
    // must survive, while the keyframes and the camera following must come back on.
    menu.show_grid = true;
    menu.show_keyframes = false;
    menu.follow_camera = false;
    menu.frame_size = 3.0f;
    menu.loop_detection = true;  // flipped in the same iteration as the reset
    menu.reset = true;
    controller.handle(false, false);

    // The reset re-applies the recorded switches first; the loop toggle had been reset to the
    // record (off), so no further switch follows.
    EXPECT_EQ(sys.take_requests(), (requests{"enable_mapping", "disable_loop", "reset"}));
    EXPECT_TRUE(menu.show_grid);
    EXPECT_TRUE(menu.show_keyframes);
    EXPECT_TRUE(menu.follow_camera);
    EXPECT_FALSE(menu.loop_detection);
    EXPECT_FALSE(menu.reset);
    EXPECT_EQ(menu.frame_size, 3.0f);
    // The flag can be taken once per reset; reading it clears it.
    EXPECT_TRUE(controller.take_reset_done());
    EXPECT_FALSE(controller.take_reset_done());
}

TEST(MenuController, TerminateResumesAPausedOrPausingTracker) {
    struct case_t {
        bool takes_pause;
        bool button;
        bool quit;
        bool requested;
    };
    // A pause not yet taken by the tracker is lifted too, so closing the window never hangs.
    const case_t cases[] = {
        {true, true, false, false}, {false, false, true, false}, {true, false, false, true}};
    for (const auto& c : cases) {
        fake_system sys;
        sys.takes_pause = c.takes_pause;
        menu_state menu;
        menu_controller controller(sys, menu);
        menu.pause = true;
        controller.handle(false, false);
        // Drops the pause request of the first iteration, so that only the closing one is
        // compared.
        sys.take_requests();

        menu.terminate = c.button;
        EXPECT_TRUE(controller.handle(c.quit, c.requested));
        // If the pause was not taken, the menu still differs from the tracker in the second
        // iteration, so pause is asked for again before the resume. In both cases the resume must
        // come before the terminate.
        const requests expected = c.takes_pause ? requests{"resume", "terminate"}
                                                : requests{"pause", "resume", "terminate"};
        EXPECT_EQ(sys.take_requests(), expected);
    }
}

}  // namespace
}  // namespace pangolin_viewer
