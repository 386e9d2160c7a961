/*
 * Gives one otherwise empty monocular frame to a fresh initializer for each of three camera
 * models, and reads from the captured log which two-view solver was constructed. The initializer
 * gets the same arguments each time, so the choice can come only from the camera pointer set on
 * the frame.
 */
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "kestrel/camera/equirectangular.h"
#include "kestrel/camera/fisheye.h"
#include "kestrel/camera/perspective.h"
#include "kestrel/data/frame.h"
#include "kestrel/data/map_database.h"
#include "kestrel/module/initializer.h"
#include "tests/support/captured_log.h"

namespace kestrel {
namespace {

// The first monocular frame starts the two-view initialiser of its camera's model: the pinhole
// one for perspective and fisheye cameras, the bearing-vector one for panoramas.
TEST(initializer_camera_model, the_first_frame_starts_the_two_view_initializer_of_its_model) {
    camera::perspective perspective("pin", camera::setup_type::Monocular, camera::color_order::Gray,
                                    640, 480, 30.0, 500.0, 500.0, 320.0, 240.0, 0.0, 0.0, 0.0, 0.0,
                                    0.0);
    camera::fisheye fisheye("fish", camera::setup_type::Monocular, camera::color_order::Gray, 640,
                            480, 30.0, 400.0, 400.0, 320.0, 240.0, 0.05, 0.0, 0.0, 0.0);
    camera::equirectangular panorama("pano", camera::color_order::Gray, 1024, 512, 30.0);
    const std::pair<camera::base*, std::string> cases[] = {
        {&perspective, "CONSTRUCT: initialize::perspective"},
        {&fisheye, "CONSTRUCT: initialize::perspective"},
        {&panorama, "CONSTRUCT: initialize::bearing_vector"}};
    for (const auto& [camera, construct_line] : cases) {
        SCOPED_TRACE(camera->name);
        // Rebuilt for each camera, so that each case starts without a reference frame and its
        // first call is the one that constructs the solver.
        data::map_database map_db;
        module::initializer initializer(camera::setup_type::Monocular, &map_db, nullptr,
                                        YAML::Node());
        data::frame frm;
        frm.camera = camera;
        const testing::captured_log log;
        // One view cannot give a map, so false is the expected result; the state below tells this
        // start apart from a failed attempt.
        EXPECT_FALSE(initializer.initialize(frm));
        EXPECT_TRUE(log.contains(construct_line));
        EXPECT_EQ(initializer.get_state(), module::initializer_state::initializing);
    }
}

}  // namespace
}  // namespace kestrel
