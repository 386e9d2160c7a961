#include "kestrel/config.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/camera_yaml.h"

namespace kestrel {
namespace {

using testing::equirectangular_camera_yaml;
using testing::fisheye_camera_yaml;
using testing::perspective_camera_yaml;
using testing::with_key;

std::string summary_of(const config& cfg) {
    ::testing::internal::CaptureStdout();
    std::cout << cfg;
    return ::testing::internal::GetCapturedStdout();
}

config make_config(const std::string& yaml) { return config(YAML::Load(yaml), "test.yaml"); }

TEST(Config, PerspectiveSummaryPrintsExactly) {
    std::string yaml = with_key(perspective_camera_yaml(), "Camera.k1", "-0.1");
    yaml = with_key(yaml, "Feature.mask_rectangles", "[[0.0, 0.5, 0.25, 1.0]]");
    const config cfg = make_config(yaml);
    const auto& bounds = cfg.camera->image_bounds;
    std::ostringstream expected_bounds;
    expected_bounds << "  - min x: " << bounds.min_x << "\n"
                    << "  - max x: " << bounds.max_x << "\n"
                    << "  - min y: " << bounds.min_y << "\n"
                    << "  - max y: " << bounds.max_y << "\n";
    EXPECT_EQ(summary_of(cfg),
              "Camera Configuration:\n"
              "- name: test camera\n"
              "- setup: Monocular\n"
              "- fps: 30\n"
              "- cols: 640\n"
              "- rows: 480\n"
              "- color: BGR\n"
              "- model: Perspective\n"
              "  - fx: 500\n"
              "  - fy: 510\n"
              "  - cx: 320\n"
              "  - cy: 240\n"
              "  - k1: -0.1\n"
              "  - k2: 0\n"
              "  - p1: 0\n"
              "  - p2: 0\n"
              "  - k3: 0\n" +
                  expected_bounds.str() +
                  "ORB Configuration:\n"
                  "- number of keypoints: 2000\n"
                  "- scale factor: 1.2\n"
                  "- number of levels: 8\n"
                  "- initial fast threshold: 20\n"
                  "- minimum fast threshold: 7\n"
                  "- mask rectangles:\n"
                  "  - [0, 0.5, 0.25, 1]\n");
}

const char* const default_orb_summary =
    "ORB Configuration:\n"
    "- number of keypoints: 2000\n"
    "- scale factor: 1.2\n"
    "- number of levels: 8\n"
    "- initial fast threshold: 20\n"
    "- minimum fast threshold: 7\n";

TEST(Config, FisheyeSummaryPrintsExactly) {
    const config cfg = make_config(fisheye_camera_yaml());
    ASSERT_EQ(cfg.camera->model_type, camera::model_type::Fisheye);
    const auto& bounds = cfg.camera->image_bounds;
    // Barrel distortion: the undistorted corners lie outside the image.
    EXPECT_LT(bounds.min_x, 0.0f);
    EXPECT_GT(bounds.max_y, 480.0f);
    std::ostringstream expected_bounds;
    expected_bounds << "  - min x: " << bounds.min_x << "\n"
                    << "  - max x: " << bounds.max_x << "\n"
                    << "  - min y: " << bounds.min_y << "\n"
                    << "  - max y: " << bounds.max_y << "\n";
    EXPECT_EQ(summary_of(cfg),
              "Camera Configuration:\n"
              "- name: fisheye camera\n"
              "- setup: Monocular\n"
              "- fps: 30\n"
              "- cols: 640\n"
              "- rows: 480\n"
              "- color: RGB\n"
              "- model: Fisheye\n"
              "  - fx: 400\n"
              "  - fy: 410\n"
              "  - cx: 320\n"
              "  - cy: 240\n"
              "  - k1: 0.05\n"
              "  - k2: 0.01\n"
              "  - k3: 0\n"
              "  - k4: 0\n" +
                  expected_bounds.str() + default_orb_summary);
}

TEST(Config, EquirectangularSummaryPrintsExactlyAndIgnoresTheSetup) {
    const config cfg =
        make_config(with_key(equirectangular_camera_yaml(), "Camera.setup", "stereo"));
    ASSERT_EQ(cfg.camera->model_type, camera::model_type::Equirectangular);
    EXPECT_EQ(cfg.camera->setup_type, camera::setup_type::Monocular);
    EXPECT_EQ(summary_of(cfg), std::string("Camera Configuration:\n"
                                           "- name: panorama camera\n"
                                           "- setup: Monocular\n"
                                           "- fps: 15\n"
                                           "- cols: 1024\n"
                                           "- rows: 512\n"
                                           "- color: RGB\n"
                                           "- model: Equirectangular\n") +
                                   default_orb_summary);
}

TEST(Config, OtherModelsRejectTheirInvalidValues) {
    struct case_t {
        std::string yaml;
        std::string message_start;
    };
    const case_t cases[] = {
        {with_key(fisheye_camera_yaml(), "Camera.k4", ".inf"),
         "invalid camera parameter: Camera.k4 must be finite"},
        {with_key(fisheye_camera_yaml(), "Camera.fx", "0"),
         "invalid camera parameter: Camera.fx must be finite and non-zero"},
        {with_key(equirectangular_camera_yaml(), "Camera.cols", "0"),
         "invalid camera parameter: the image size must not be zero"},
        {with_key(equirectangular_camera_yaml(), "Camera.color_order", "rgb"),
         "Invalid color order: rgb"},
        {with_key(equirectangular_camera_yaml(), "Camera.fps", "0"),
         "invalid camera parameter: Camera.fps must be a finite number above 0, got 0"},
        {with_key(fisheye_camera_yaml(), "Camera.fps", ".nan"),
         "invalid camera parameter: Camera.fps must be a finite number above 0, got nan"},
        {with_key(equirectangular_camera_yaml(), "Camera.rows", "4294967295"),
         "invalid camera parameter: the image size must be at most 65536 x 65536"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message_start);
        try {
            make_config(c.yaml);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message_start, 0), 0u) << e.what();
        }
    }
    // A fisheye camera needs its fourth coefficient, which a perspective configuration lacks.
    EXPECT_THROW(make_config(with_key(perspective_camera_yaml(), "Camera.model", "fisheye")),
                 YAML::InvalidNode);
}

TEST(Config, MonocularIgnoresDepthKeys) {
    std::string yaml = with_key(perspective_camera_yaml(), "depth_threshold", "10");
    yaml = with_key(yaml, "depthmap_factor", "5");
    const config cfg = make_config(yaml);
    EXPECT_EQ(cfg.true_depth_threshold, 40.0);
    EXPECT_EQ(cfg.depthmap_factor, 1.0);
    EXPECT_EQ(summary_of(cfg).find("Stereo Configuration:"), std::string::npos);
}

TEST(Config, StereoAndRgbdDeriveDepthValues) {
    struct case_t {
        std::string setup;
        std::string depth_threshold;
        std::string focal_x_baseline;
        double expected_true_depth_threshold;
        bool expects_depth_section;
    };
    const case_t cases[] = {
        {"stereo", "", "50", 4.0, false},     // default 40 x baseline 0.1
        {"stereo", "abc", "50", 4.0, false},  // unconvertible falls back silently
        {"stereo", "20", "50", 2.0, false},  {"RGBD", "", "50", 4.0, true},
        {"stereo", "", "", 0.0, false},  // no baseline: threshold 0
    };
    for (const auto& c : cases) {
        std::string yaml = with_key(perspective_camera_yaml(), "Camera.setup", c.setup);
        yaml = with_key(yaml, "Camera.fx", "500");
        yaml = with_key(yaml, "depth_threshold", c.depth_threshold);
        yaml = with_key(yaml, "Camera.focal_x_baseline", c.focal_x_baseline);
        yaml = with_key(yaml, "depthmap_factor", "5");
        const config cfg = make_config(yaml);
        SCOPED_TRACE(c.setup + " " + c.depth_threshold + " " + c.focal_x_baseline);
        EXPECT_DOUBLE_EQ(cfg.true_depth_threshold, c.expected_true_depth_threshold);
        EXPECT_EQ(cfg.depthmap_factor, c.expects_depth_section ? 5.0 : 1.0);
        const std::string summary = summary_of(cfg);
        const auto stereo = summary.find("Stereo Configuration:");
        const auto depth = summary.find("Depth Image Configuration:");
        EXPECT_NE(stereo, std::string::npos);
        EXPECT_EQ(depth != std::string::npos, c.expects_depth_section);
        if (c.expects_depth_section) {
            EXPECT_LT(stereo, depth);
        }
        if (c.focal_x_baseline == "50") {
            EXPECT_NE(summary.find("- depth threshold factor: " +
                                   std::string(c.depth_threshold == "20" ? "20" : "40") + "\n"),
                      std::string::npos);
        } else {
            EXPECT_NE(summary.find("- depth threshold factor: -nan\n"), std::string::npos)
                << summary;
        }
    }
}

TEST(Config, InvalidValuesAreRejectedWithTheirMessages) {
    struct case_t {
        std::string key;
        std::string value;
        std::string message_start;
    };
    const case_t cases[] = {
        {"Camera.model", "Perspective", "Invalid camera model: Perspective"},
        {"Camera.setup", "mono", "Invalid setup type: mono"},
        {"Camera.color_order", "rgb", "Invalid color order: rgb"},
        {"Camera.fx", "0", "invalid camera parameter: Camera.fx must be finite and non-zero"},
        {"Camera.fy", ".nan", "invalid camera parameter: Camera.fy must be finite and non-zero"},
        {"Camera.k2", ".inf", "invalid camera parameter: Camera.k2 must be finite"},
        {"Camera.cols", "0", "invalid camera parameter: the image size must not be zero"},
        {"Camera.cols", "4294967295",
         "invalid camera parameter: the image size must be at most 65536 x 65536, got 4294967295"},
        {"Camera.rows", "65537", "invalid camera parameter: the image size must be at most"},
        // A frame rate that gives no finite frame interval would make every timestamp of the
        // run, and so its stored map, unusable.
        {"Camera.fps", "0",
         "invalid camera parameter: Camera.fps must be a finite number above 0, got 0"},
        {"Camera.fps", "-30",
         "invalid camera parameter: Camera.fps must be a finite number above 0, got -30"},
        {"Camera.fps", ".nan",
         "invalid camera parameter: Camera.fps must be a finite number above 0, got nan"},
        {"Camera.fps", ".inf",
         "invalid camera parameter: Camera.fps must be a finite number above 0, got inf"},
        {"Camera.fps", "-.inf",
         "invalid camera parameter: Camera.fps must be a finite number above 0, got -inf"},
        {"Feature.max_num_keypoints", "many",
         "Feature.max_num_keypoints must be a non-negative integer, got many"},
        {"Feature.max_num_keypoints", "-1000",
         "Feature.max_num_keypoints must be a non-negative integer, got -1000"},
        {"Feature.num_levels", "-8", "Feature.num_levels must be a non-negative integer, got -8"},
        {"Feature.mask_rectangles", "x", "Feature.mask_rectangles must be a list of rectangles"},
        {"Feature.mask_rectangles", "[[0.0, 0.5, 0.1]]",
         "mask rectangle must contain four parameters"},
        {"Feature.mask_rectangles", "[[0.5, 0.5, 0.0, 1.0]]", "x_max must be greater than x_min"},
        {"Feature.mask_rectangles", "[[0.0, 0.5, 0.5, 0.2]]", "y_max must be greater than y_min"},
        {"Feature.num_levels", "0", "Feature.num_levels must be between 1"},
        {"Feature.scale_factor", "1.0", "Feature.scale_factor must be a finite number above 1"},
        {"Feature.scale_factor", ".nan", "Feature.scale_factor must be a finite number above 1"},
        {"Feature.max_num_keypoints", "0", "Feature.max_num_keypoints must be between 1"},
        {"Feature.max_num_keypoints", "4000000000", "Feature.max_num_keypoints must be between 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + ": " + c.value);
        try {
            make_config(with_key(perspective_camera_yaml(), c.key, c.value));
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message_start, 0), 0u) << e.what();
        }
    }
}

TEST(Config, MissingKeysAreYamlErrors) {
    EXPECT_THROW(make_config(with_key(perspective_camera_yaml(), "Camera.fx", "")),
                 YAML::Exception);
    EXPECT_THROW(make_config(with_key(perspective_camera_yaml(), "Camera.model", "")),
                 YAML::Exception);
    EXPECT_THROW(config("/nonexistent/kestrel.yaml"), YAML::BadFile);
}

// An absent key keeps its default; a value of the wrong type is refused naming the key.
TEST(Config, FeatureKeysKeepDefaultsOnlyWhenAbsent) {
    const config cfg = make_config(perspective_camera_yaml());
    EXPECT_EQ(cfg.orb_params.num_levels, 8u);
    EXPECT_EQ(cfg.orb_params.max_num_keypoints, 2000u);
    EXPECT_FLOAT_EQ(cfg.orb_params.scale_factor, 1.2f);
    EXPECT_EQ(cfg.orb_params.ini_fast_threshold, 20u);
    EXPECT_EQ(cfg.orb_params.min_fast_threshold, 7u);
    EXPECT_TRUE(cfg.orb_params.mask_rectangles.empty());
    try {
        make_config(with_key(perspective_camera_yaml(), "Feature.num_levels", "abc"));
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Feature.num_levels must be a non-negative integer, got abc");
    }
}

}  // namespace
}  // namespace kestrel
