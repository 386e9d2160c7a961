/*
 * Builds configurations from YAML and checks three things: the values read from them, the exact
 * text of the printed summary, and the message of each refusal. The tests start from a valid
 * camera document and change it with with_key, where an empty value takes the key out, so a
 * refusal can be traced to the one change. Documents in memory go through make_config under the
 * made-up name test.yaml; the ConfigFile fixture writes real files instead, to reach the checks on
 * file size, value count, duplicate keys and syntax. The tests share no configuration, so they can
 * run in any order.
 */
#include "kestrel/config.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/camera_yaml.h"
#include "tests/support/command_runner.h"
#include "tests/support/error_message.h"

namespace kestrel {
namespace {

using testing::equirectangular_camera_yaml;
using testing::error_message;
using testing::fisheye_camera_yaml;
using testing::perspective_camera_yaml;
using testing::starts_with;
using testing::with_key;

// The summary is compared as a user would see it, so it is taken from standard output. The capture
// covers the whole process until GetCapturedStdout ends it, so nothing else may print between the
// two calls, and captures cannot be nested.
std::string summary_of(const config& cfg) {
    ::testing::internal::CaptureStdout();
    std::cout << cfg;
    return ::testing::internal::GetCapturedStdout();
}

// No file is opened here: "test.yaml" is only the name that the configuration puts in front of its
// error messages, which is why the expected texts below start with it.
config make_config(const std::string& yaml) { return config(YAML::Load(yaml), "test.yaml"); }

// Compares the whole text, so a new, renamed or reordered line in the summary has to be repeated
// here. Numbers appear in default stream format: the mask given as 0.0 and 1.0 is expected back as
// 0 and 1.
TEST(Config, PerspectiveSummaryPrintsExactly) {
    std::string yaml = with_key(perspective_camera_yaml(), "Camera.k1", "-0.1");
    yaml = with_key(yaml, "Feature.mask_rectangles", "[[0.0, 0.5, 0.25, 1.0]]");
    const config cfg = make_config(yaml);
    // The bounds follow from the distortion and are not round numbers, so they are read back from
    // the configuration and formatted with a default stream. This checks how they are printed and
    // where, not whether they are right.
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

// The ORB part of the summary when the document sets no Feature key. It ends after the thresholds
// because the "- mask rectangles:" heading is expected only when there are rectangles to list.
const char* const default_orb_summary =
    "ORB Configuration:\n"
    "- number of keypoints: 2000\n"
    "- scale factor: 1.2\n"
    "- number of levels: 8\n"
    "- initial fast threshold: 20\n"
    "- minimum fast threshold: 7\n";

// Differs from the perspective summary in its coefficients: k1 to k4, with no p1 or p2. The bounds
// are checked against the image before they are used as expected text, since reading them back
// alone would accept any value.
TEST(Config, FisheyeSummaryPrintsExactly) {
    const config cfg = make_config(fisheye_camera_yaml());
    ASSERT_EQ(cfg.camera->model_type, camera::model_type::Fisheye);
    const auto& bounds = cfg.camera->image_bounds;
    // Barrel distortion: the undistorted corners lie outside the image.
    EXPECT_LT(bounds.min_x, 0.0f);
    // 480 is the number of rows, the lower edge of the image before undistortion.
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

// The document asks for stereo, yet the camera must come out monocular. The exact comparison also
// proves that no stereo section and no image bounds are printed for this model.
TEST(Config, EquirectangularSummaryPrintsExactlyAndIgnoresTheSetup) {
    const config cfg =
        make_config(with_key(equirectangular_camera_yaml(), "Camera.setup", "stereo"));
    ASSERT_EQ(cfg.camera->model_type, camera::model_type::Equirectangular);
    EXPECT_EQ(cfg.camera->setup_type, camera::setup_type::Monocular);
    // The explicit std::string is needed: both operands would otherwise be character pointers,
    // which cannot be added.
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
    // The pairs of bad values separate checks that follow one another. For Camera.k4, .inf fails
    // the finite check while 1e9 is finite and fails the limit of 1000. For Camera.rows,
    // 4294967295 is the largest 32-bit unsigned value, so it converts and is stopped by the size
    // limit instead.
    const case_t cases[] = {
        {with_key(fisheye_camera_yaml(), "Camera.k4", ".inf"),
         "test.yaml: invalid camera parameter: Camera.k4 must be finite"},
        {with_key(fisheye_camera_yaml(), "Camera.fx", "0"),
         "test.yaml: invalid camera parameter: Camera.fx must be finite and non-zero"},
        {with_key(equirectangular_camera_yaml(), "Camera.cols", "0"),
         "test.yaml: invalid camera parameter: the image size must not be zero"},
        {with_key(equirectangular_camera_yaml(), "Camera.color_order", "rgb"),
         "test.yaml: Invalid color order: rgb"},
        {with_key(equirectangular_camera_yaml(), "Camera.fps", "0"),
         "test.yaml: invalid camera parameter: Camera.fps must be a finite number above 0, got 0"},
        {with_key(fisheye_camera_yaml(), "Camera.fps", ".nan"),
         "test.yaml: invalid camera parameter: Camera.fps must be a finite number above 0, got "
         "nan"},
        {with_key(equirectangular_camera_yaml(), "Camera.rows", "4294967295"),
         "test.yaml: invalid camera parameter: the image size must be at most 65536 x 65536"},
        {with_key(equirectangular_camera_yaml(), "Camera.fps", "fast"),
         "test.yaml: Camera.fps must be a number, got fast"},
        {with_key(fisheye_camera_yaml(), "Camera.k4", "1e9"),
         "test.yaml: invalid camera parameter: Camera.k4 must be at most 1000 in magnitude"},
        // A fisheye camera needs its fourth coefficient, which a perspective configuration lacks.
        {with_key(perspective_camera_yaml(), "Camera.model", "fisheye"),
         "test.yaml: invalid node; first invalid key: \"Camera.k4\""},
    };
    for (const auto& c : cases) {
        // An accepted configuration yields an empty message, which cannot start with the expected
        // text, so a missing refusal fails here too.
        const std::string message = error_message([&] { make_config(c.yaml); });
        EXPECT_TRUE(starts_with(message, c.message_start)) << message;
    }
}

// The document gives 10 and 5, but a monocular configuration must stay at 40 and 1 and print no
// stereo section. Values that differ from the defaults are needed here, or the test could not tell
// ignoring from reading.
TEST(Config, MonocularIgnoresDepthKeys) {
    std::string yaml = with_key(perspective_camera_yaml(), "depth_threshold", "10");
    yaml = with_key(yaml, "depthmap_factor", "5");
    const config cfg = make_config(yaml);
    EXPECT_EQ(cfg.true_depth_threshold, 40.0);
    EXPECT_EQ(cfg.depthmap_factor, 1.0);
    EXPECT_EQ(summary_of(cfg).find("Stereo Configuration:"), std::string::npos);
}

// The true threshold is the depth threshold times the baseline, and the baseline is
// Camera.focal_x_baseline divided by Camera.fx. With 50 and 500 the baseline is 0.1, so the
// default factor 40 gives 4.0 and a factor of 20 gives 2.0.
TEST(Config, StereoAndRgbdDeriveDepthValues) {
    struct case_t {
        std::string setup;
        std::string depth_threshold;
        std::string focal_x_baseline;
        double expected_true_depth_threshold;
        // True for RGBD only. It decides both whether the depth image section is printed and
        // whether depthmap_factor is taken from the document.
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
        // Fixes the focal length the expected thresholds are worked out from, so that they do not
        // depend on the value in the shared document.
        yaml = with_key(yaml, "Camera.fx", "500");
        yaml = with_key(yaml, "depth_threshold", c.depth_threshold);
        yaml = with_key(yaml, "Camera.focal_x_baseline", c.focal_x_baseline);
        yaml = with_key(yaml, "depthmap_factor", "5");
        const config cfg = make_config(yaml);
        SCOPED_TRACE(c.setup + " " + c.depth_threshold + " " + c.focal_x_baseline);
        // Compared with a tolerance of a few units in the last place, because 0.1 has no exact
        // binary form and the product may be rounded.
        EXPECT_DOUBLE_EQ(cfg.true_depth_threshold, c.expected_true_depth_threshold);
        // Every case sets depthmap_factor to 5, so a stereo case that still reads 1 shows that the
        // key has no effect there.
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
            // The summary prints the factor, not the true threshold: 20 where it was given, 40
            // where it was absent or could not be converted. The closing line break keeps 40 from
            // matching a longer number such as 400.
            EXPECT_NE(summary.find("- depth threshold factor: " +
                                   std::string(c.depth_threshold == "20" ? "20" : "40") + "\n"),
                      std::string::npos);
        } else {
            EXPECT_NE(summary.find("- depth threshold factor: -nan\n"), std::string::npos)
                << summary;
        }
    }
}

// Every refusal names the file, then the key; the texts after the file name are the messages
// of the readers.
TEST(Config, InvalidValuesAreRejectedWithTheirMessages) {
    struct case_t {
        std::string key;
        std::string value;
        std::string message_start;  // after "test.yaml: "
    };
    // Several rows sit just past a limit: 65537 rows against 65536, and 256 against 255. Others
    // show which check answers first: a Camera.fx of 0 is refused as zero, while -0.5 is refused
    // by magnitude, as 0.5 is below 1. Negative counts such as -480 must be refused, not wrapped
    // to a large unsigned number. Mask rectangles are ordered x_min, x_max, y_min, y_max, so [0.5,
    // 0.5, 0.0, 1.0] fails on x because equal edges are refused as well.
    const case_t cases[] = {
        {"Camera.model", "Perspective", "Invalid camera model: Perspective"},
        {"Camera.model", "[perspective]", "Camera.model must be a single value, got [perspective]"},
        {"Camera.setup", "mono", "Invalid setup type: mono"},
        {"Camera.color_order", "rgb", "Invalid color order: rgb"},
        {"Camera.color_order", "{a: 1}", "Camera.color_order must be a single value, got {a: 1}"},
        {"Camera.name", "[a, b]", "Camera.name must be a single value, got [a, b]"},
        {"Camera.fx", "abc", "Camera.fx must be a number, got abc"},
        {"Camera.k3", "[0]", "Camera.k3 must be a number, got [0]"},
        {"Camera.cols", "wide", "Camera.cols must be a non-negative integer, got wide"},
        {"Camera.rows", "-480", "Camera.rows must be a non-negative integer, got -480"},
        {"Camera.focal_x_baseline", "abc", "Camera.focal_x_baseline must be a number, got abc"},
        {"Camera.focal_x_baseline", ".inf",
         "invalid camera parameter: Camera.focal_x_baseline must be finite, got inf"},
        {"Camera.fx", "0", "invalid camera parameter: Camera.fx must be finite and non-zero"},
        {"Camera.fy", ".nan", "invalid camera parameter: Camera.fy must be finite and non-zero"},
        {"Camera.fx", "1e-300",
         "invalid camera parameter: Camera.fx must be between 1 and 1e+07 in magnitude, got "
         "1e-300"},
        {"Camera.fy", "1e308",
         "invalid camera parameter: Camera.fy must be between 1 and 1e+07 in magnitude, got "
         "1e+308"},
        {"Camera.fx", "-0.5", "invalid camera parameter: Camera.fx must be between 1 and 1e+07"},
        {"Camera.cx", "1e308",
         "invalid camera parameter: Camera.cx must be at most 1e+07 in magnitude, got 1e+308"},
        {"Camera.cy", "-.inf", "invalid camera parameter: Camera.cy must be finite, got -inf"},
        {"Camera.k2", ".inf", "invalid camera parameter: Camera.k2 must be finite"},
        {"Camera.p1", "1e300",
         "invalid camera parameter: Camera.p1 must be at most 1000 in magnitude, got 1e+300"},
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
        {"Camera.fps", "1e308",
         "invalid camera parameter: Camera.fps must be at most 10000, got 1e+308"},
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
        {"Feature.ini_fast_threshold", "300",
         "Feature.ini_fast_threshold must be at most 255, got 300"},
        {"Feature.min_fast_threshold", "256",
         "Feature.min_fast_threshold must be at most 255, got 256"},
    };
    for (const auto& c : cases) {
        // One key is replaced in a document that is otherwise valid, so no other key can cause the
        // refusal. Only the start of the message is compared, which lets a row leave out the end
        // of a long text.
        const std::string message = error_message(
            [&] { make_config(with_key(perspective_camera_yaml(), c.key, c.value)); });
        EXPECT_TRUE(starts_with(message, "test.yaml: " + c.message_start))
            << c.key << ": " << c.value << " gives " << message;
    }
}

// The limits themselves are accepted.
TEST(Config, ValuesAtTheirLimitsAreAccepted) {
    // The negative values show that the limits apply to the magnitude: -1e7 and -1000 are as valid
    // as their positive counterparts. A refusal would throw from make_config and fail the test, so
    // the keys not read back below are covered too.
    std::string yaml = with_key(perspective_camera_yaml(), "Camera.fx", "1");
    yaml = with_key(yaml, "Camera.fy", "-1e7");
    yaml = with_key(yaml, "Camera.k1", "-1000");
    yaml = with_key(yaml, "Camera.fps", "10000");
    yaml = with_key(yaml, "Feature.ini_fast_threshold", "255");
    const config cfg = make_config(yaml);
    EXPECT_EQ(cfg.orb_params.ini_fast_threshold, 255u);
    EXPECT_EQ(cfg.camera->fps, 10000.0);
}

TEST(Config, MissingRequiredKeysAreRefusedNamingTheKey) {
    // The loop variable is a std::string, not a character pointer, because the expected message is
    // joined from it with +.
    for (const std::string key : {"Camera.model", "Camera.setup", "Camera.name", "Camera.fx",
                                  "Camera.k3", "Camera.fps", "Camera.cols"}) {
        EXPECT_EQ(error_message([&] { make_config(with_key(perspective_camera_yaml(), key, "")); }),
                  "test.yaml: invalid node; first invalid key: \"" + key + "\"");
    }
    // A file that cannot be opened keeps the exception type of yaml-cpp, so callers can tell it
    // from a file with bad contents.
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
    // The wrong type must not fall back to the default of 8 levels. This differs from
    // depth_threshold, where "abc" silently gives the default of 40.
    EXPECT_EQ(error_message([] {
                  make_config(with_key(perspective_camera_yaml(), "Feature.num_levels", "abc"));
              }),
              "test.yaml: Feature.num_levels must be a non-negative integer, got abc");
}

// A component's own keys, checked at start-up through the config, are refused naming the file.
TEST(Config, CheckedKeysOfOtherComponentsNameTheFile) {
    // The check is a callable that receives the YAML node and throws without knowing the file;
    // check_keys has to add the "test.yaml: " prefix to its message.
    const config cfg = make_config(perspective_camera_yaml());
    EXPECT_EQ(error_message([&] {
                  cfg.check_keys(
                      [](const YAML::Node&) { throw std::runtime_error("Some.key is wrong"); });
              }),
              "test.yaml: Some.key is wrong");
}

// Runs the constructor that takes a path, on real files. GoogleTest creates a new fixture object
// for each test, so each test has its own directory, while repeated calls within a test use the
// same file name.
class ConfigFile : public ::testing::Test {
protected:
    // The message of the refusal of a file with `contents`, or "" when it is accepted.
    std::string refusal_of(const std::string& contents) const {
        const std::string path = directory_.write_file("config.yaml", contents);
        // The variable needs its name: the statement config(path); would declare a new variable
        // called path and not read the file.
        const std::string message = error_message([&] { config cfg(path); });
        if (message.empty()) {
            return "";
        }
        EXPECT_TRUE(starts_with(message, path + ": ")) << message;
        // Drops the path and the two characters ": " after it, so that tests compare only the text
        // that does not depend on the directory. The expectation above does not stop the function,
        // so the position is capped at the message length; otherwise substr would throw on a
        // message shorter than the prefix.
        return message.substr(std::min(message.size(), path.size() + 2));
    }

    // A working configuration padded with a comment to exactly `size` bytes.
    static std::string padded_to(const std::size_t size) {
        // The padding is a YAML comment, so it changes the size but not the values. One byte is
        // kept back for the final line break: with 400 bytes of contents and a size of 1000, 599
        // characters are added, then the line break. The size must exceed that of the contents, or
        // the unsigned subtraction wraps around.
        std::string contents = perspective_camera_yaml() + "# ";
        contents.append(size - contents.size() - 1, 'x');
        return contents + "\n";
    }

    const testing::temporary_directory directory_;
};

// The size is checked before anything is parsed: a file one byte over the limit is refused
// however valid it is.
TEST_F(ConfigFile, SizeIsCappedBeforeParsing) {
    // The two sizes differ by one byte, which pins the limit as inclusive.
    EXPECT_EQ(refusal_of(padded_to(config::max_file_size)), "");
    EXPECT_EQ(refusal_of(padded_to(config::max_file_size + 1)),
              "the configuration file is larger than 1048576 bytes");
    // The count of values bounds the memory of the parsed document within the size limit.
    std::string many_values = perspective_camera_yaml() + "junk: [1";
    // The list already holds one value, so this makes one more than the limit in the list alone.
    // At two bytes per value, 65536 of them take about 128 KiB, far below the size limit of
    // 1048576 bytes, so the count is what must refuse the file.
    for (std::size_t i = 0; i < config::max_num_values; ++i) {
        many_values += ",1";
    }
    const std::string message = refusal_of(many_values + "]\n");
    // Searching backwards from position 0 can only match at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(message.rfind("the document has more than 65536 values", 0), 0u) << message;
}

TEST_F(ConfigFile, DuplicateKeysAreRefused) {
    EXPECT_EQ(refusal_of(perspective_camera_yaml() + "Camera.fx: 900.0\n"),
              "duplicate key Camera.fx (lines 4 and 17)");
    // Inside a nested mapping as well, but the same key in two mappings is no duplicate.
    EXPECT_EQ(refusal_of(perspective_camera_yaml() + "extra: {a: 1, b: {a: 2}, c: [{a: 3}]}\n"),
              "");
    // Both keys are in one mapping on one line, so the same number is reported twice.
    EXPECT_EQ(refusal_of(perspective_camera_yaml() + "extra: [{a: 1, a: 2}]\n"),
              "duplicate key a (lines 17 and 17)");
    // Values may repeat: only keys count.
    EXPECT_EQ(refusal_of(perspective_camera_yaml() + "extra: Camera.fx\nother: Camera.fx\n"), "");
}

TEST_F(ConfigFile, SyntaxErrorsAndValueErrorsNameTheFile) {
    // The list is never closed, so the YAML parser itself fails. Only a part of its message is
    // looked for, as the rest is worded by the library; refusal_of still checks that the path
    // comes first.
    const std::string syntax = refusal_of("Camera.fx: [1,\n");
    EXPECT_NE(syntax.find("yaml-cpp: error at line"), std::string::npos) << syntax;
    EXPECT_EQ(refusal_of(with_key(perspective_camera_yaml(), "Camera.fx", "abc")),
              "Camera.fx must be a number, got abc");
    // The unchanged document is accepted, which shows that the refusal above comes from the
    // changed value and not from reading a file.
    EXPECT_EQ(refusal_of(perspective_camera_yaml()), "");
}

}  // namespace
}  // namespace kestrel
