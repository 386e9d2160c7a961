/*
 * Runs the built reelscan program with different command lines and judges it by its exit code,
 * standard output and standard error. The tests follow the order in which the program refuses
 * input: help and option errors first, then configuration errors, then the reconstruction type.
 * Configuration files are written to a temporary directory owned by the fixture. Because several
 * stages end with the same exit code 1, the message on standard error, or a log line on standard
 * output, tells which stage was reached.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/camera_yaml.h"
#include "tests/support/command_runner.h"

namespace kestrel {
namespace {

using testing::command_result;
using testing::equirectangular_camera_yaml;
using testing::fisheye_camera_yaml;
using testing::perspective_camera_yaml;
using testing::with_key;

// GoogleTest constructs a new fixture object for each test, so the configuration files of one test
// are not seen by the next.
class ReelscanCommandLine : public ::testing::Test {
protected:
    command_result run(std::vector<std::string> arguments) const {
        return testing::run_command(testing::built_executable("reelscan"), arguments);
    }

    // Takes the reference text from the program itself, so tests that expect the help after an
    // error need no copy of it that would have to follow each new option.
    std::string help_text() const { return run({"--help"}).standard_error; }

    // Writes the perspective configuration with one key set to the given value and returns the
    // file's path. The file name is the same on each call, so only one such configuration exists
    // at a time: run the program on it before calling this again.
    std::string config_with(const std::string& key, const std::string& value) const {
        return directory_.write_file("config.yaml",
                                     with_key(perspective_camera_yaml(), key, value));
    }

    // Has to outlive the program runs, since the paths returned by config_with() point into it.
    testing::temporary_directory directory_;
};

TEST_F(ReelscanCommandLine, HelpIsPrintedOnStandardErrorWithExitCodeOne) {
    const command_result result = run({"--help", "-v", "a", "-i", "b", "-c", "c"});
    // Help shares exit code 1 with the errors, so a caller can tell them apart only by the text.
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.standard_output, "");
    // Help is answered before the values are checked.
    for (const std::string invalid : {"--frame-skip=0", "--downsample_scalar=0"}) {
        // These runs leave out -v, -i and -c too, and still give the same text as the run above:
        // help comes before the check for required options as well.
        const command_result with_invalid = run({"--help", invalid});
        EXPECT_EQ(with_invalid.exit_code, 1) << invalid;
        EXPECT_EQ(with_invalid.standard_error, result.standard_error) << invalid;
    }
    // Only fragments are searched for, which leaves the order and the line layout of the help text
    // free to change.
    for (const char* option : {"Allowed options",
                               "--help",
                               "--vocab",
                               "--video-path",
                               "--config",
                               "--mask",
                               "--frame-skip",
                               "--no-sleep",
                               "--auto-term",
                               "--debug",
                               "--map-db",
                               "--recon-type",
                               "--downsample_scalar",
                               "--eval-log",
                               "--repeat-times",
                               "--mapping",
                               "--trajectory_path",
                               "produce help message",
                               "interval of frame skip (default: 1)",
                               "(default: full)",
                               "repeat time of reconstruction"}) {
        EXPECT_NE(result.standard_error.find(option), std::string::npos) << option;
    }
}

// Missing required options and option values that cannot work: a message, an empty line and the
// help text on standard error, exit code 1, nothing logged.
TEST_F(ReelscanCommandLine, OptionErrorsPrintMessageAndHelp) {
    // Fetched once, before the loop, since each case ends with this same text.
    const std::string help = help_text();
    struct case_t {
        std::vector<std::string> arguments;
        std::string message;
    };
    // The first three cases each leave out one of -v, -i and -c. The next three fail in the
    // parser, whose messages use curly quotes; a 0 for --frame-skip parses and is refused by a
    // later check, whose message uses straight quotes. The comparison is exact, so the two kinds
    // of quotes must not be unified here.
    const std::vector<case_t> cases = {
        {{"-i", "video.avi", "-c", "config.yaml"}, "invalid arguments"},
        {{"-v", "vocab.bin", "-c", "config.yaml"}, "invalid arguments"},
        {{"-v", "vocab.bin", "-i", "video.avi"}, "invalid arguments"},
        {{"-v", "a", "-i", "b", "-c", "c", "--frame-skip", "abc"},
         "Argument ‘abc’ failed to parse"},
        {{"-v", "a", "-i", "b", "-c", "c", "--frame-skip=-1"}, "Argument ‘-1’ failed to parse"},
        {{"-v", "a", "-i", "b", "-c", "c", "--repeat-times=-2"}, "Argument ‘-2’ failed to parse"},
        {{"-v", "a", "-i", "b", "-c", "c", "--frame-skip", "0"},
         "Option 'frame-skip' must be at least 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const command_result result = run(c.arguments);
        EXPECT_EQ(result.exit_code, 1);
        // Equality over the whole stream means that a stray warning or log line on standard error
        // fails the test too.
        EXPECT_EQ(result.standard_error, c.message + "\n\n" + help);
        EXPECT_EQ(result.standard_output, "");
    }
    // Zero and negative ratios are refused after parsing; the parser itself refuses nan and inf.
    for (const std::string scalar : {"0", "-1", "nan", "inf"}) {
        const command_result result =
            run({"-v", "a", "-i", "b", "-c", "c", "--downsample_scalar=" + scalar});
        EXPECT_EQ(result.exit_code, 1) << scalar;
        // The four values are refused at two different stages with different messages, so only the
        // part they share is compared: the empty line followed by the help.
        EXPECT_NE(result.standard_error.find("\n\n" + help), std::string::npos) << scalar;
        EXPECT_EQ(result.standard_output, "");
    }
}

// Configuration errors: the message alone on standard error, naming the file, exit code 1, no
// run started. A camera setup other than monocular is the driver's own refusal.
TEST_F(ReelscanCommandLine, ConfigurationErrorsEndWithExitCodeOne) {
    struct case_t {
        std::string key;
        std::string value;
        std::string message;
    };
    // Each case changes a single key, so the message must come from that key. Large values have to
    // be reported as written, not wrapped: 4294967295 is 2^32 - 1 and 2147483648 is 2^31, one more
    // than a signed 32-bit integer holds. The keypoint limit 8388608 is 2^23, and twice that, the
    // amount the message speaks of, is 2^24 = 16777216.
    const std::vector<case_t> cases = {
        {"Camera.setup", "binocular", "Invalid setup type: binocular\n"},
        {"Camera.model", "pinhole", "Invalid camera model: pinhole\n"},
        {"Camera.color_order", "rgb", "Invalid color order: rgb\n"},
        {"Camera.fx", "0",
         "invalid camera parameter: Camera.fx must be finite and non-zero, got 0\n"},
        {"Camera.fx", "abc", "Camera.fx must be a number, got abc\n"},
        {"Camera.fx", "", "invalid node; first invalid key: \"Camera.fx\"\n"},
        {"Camera.fx", "1e308",
         "invalid camera parameter: Camera.fx must be between 1 and 1e+07 in magnitude, got "
         "1e+308\n"},
        {"Camera.fps", "0",
         "invalid camera parameter: Camera.fps must be a finite number above 0, got 0\n"},
        {"Camera.fps", ".nan",
         "invalid camera parameter: Camera.fps must be a finite number above 0, got nan\n"},
        {"Camera.cols", "4294967295",
         "invalid camera parameter: the image size must be at most 65536 x 65536, got "
         "4294967295 x 480\n"},
        {"Feature.max_num_keypoints", "many",
         "Feature.max_num_keypoints must be a non-negative integer, got many\n"},
        {"Feature.max_num_keypoints", "-1000",
         "Feature.max_num_keypoints must be a non-negative integer, got -1000\n"},
        {"Feature.max_num_keypoints", "10000000",
         "Feature.max_num_keypoints must be between 1 and 8388608, got 10000000 (initialisation "
         "extracts twice as many)\n"},
        {"Feature.num_levels", "-8", "Feature.num_levels must be a non-negative integer, got -8\n"},
        {"Feature.mask_rectangles", "x",
         "Feature.mask_rectangles must be a list of rectangles, each a list of four numbers, got "
         "x\n"},
        {"Feature.ini_fast_threshold", "300",
         "Feature.ini_fast_threshold must be at most 255, got 300\n"},
        {"Initializer.num_ransac_iterations", "2147483648",
         "Initializer.num_ransac_iterations must be between 1 and 10000, got 2147483648\n"},
        {"Initializer.scaling_factor", ".nan",
         "Initializer.scaling_factor must be between 1e-06 and 1e+06, got nan\n"},
        // The viewer is built late in the run; its keys are checked at start-up all the same.
        {"PangolinViewer.keyframe_size", "-1",
         "PangolinViewer.keyframe_size must be a finite number above 0, got -1\n"},
        {"PangolinViewer.color_scheme", "blue", "undefined color scheme: blue\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + ": " + c.value);
        // The path is the same for each case and the content is not, so the file has to be written
        // inside the loop, before the run. The path is also the prefix of the expected message.
        const std::string config = config_with(c.key, c.value);
        const command_result result =
            run({"-v", "vocab.bin", "-i", "video.avi", "-c", config, "-t", "slam"});
        EXPECT_EQ(result.exit_code, 1);
        // The test creates neither vocab.bin nor video.avi, yet the configuration error is the
        // only thing reported, so the configuration is checked before either is missed.
        EXPECT_EQ(result.standard_error, config + ": " + c.message);
        // No run started: its first log line is absent.
        EXPECT_EQ(result.standard_output.find("mono_tracking called"), std::string::npos)
            << result.standard_output;
    }
    // Unlike "binocular" above, these two are known setup names: the configuration accepts them
    // and the refusal comes afterwards, which is why the message lacks the file name in front.
    for (const std::string setup : {"stereo", "RGBD"}) {
        const command_result result = run({"-v", "vocab.bin", "-i", "video.avi", "-c",
                                           config_with("Camera.setup", setup), "-t", "slam"});
        EXPECT_EQ(result.exit_code, 1);
        // The message prints its own spelling of the setup, so the key value "stereo" comes back
        // as "Stereo" while "RGBD" is unchanged.
        EXPECT_EQ(result.standard_error,
                  "Invalid setup type: " + std::string(setup == "RGBD" ? "RGBD" : "Stereo") + "\n");
    }

    // A configuration far larger than any real one is refused before it is parsed, a key given
    // twice before the first could win.
    const std::string oversize =
        directory_.write_file("oversize.yaml", perspective_camera_yaml() + "junk: [" +
                                                   std::string(1u << 20, '1') + "]\n");
    // 1u << 20 is 1048576, so the digits alone reach the limit and the text around them takes the
    // file past it.
    const command_result too_large =
        run({"-v", "vocab.bin", "-i", "video.avi", "-c", oversize, "-t", "slam"});
    EXPECT_EQ(too_large.exit_code, 1);
    EXPECT_EQ(too_large.standard_error,
              oversize + ": the configuration file is larger than 1048576 bytes\n");
    const std::string duplicate =
        directory_.write_file("duplicate.yaml", perspective_camera_yaml() + "Camera.fx: 900\n");
    const command_result twice =
        run({"-v", "vocab.bin", "-i", "video.avi", "-c", duplicate, "-t", "slam"});
    EXPECT_EQ(twice.exit_code, 1);
    EXPECT_EQ(twice.standard_error, duplicate + ": duplicate key Camera.fx (lines 4 and 17)\n");

    const command_result unreadable = run({"-v", "vocab.bin", "-i", "video.avi", "-c",
                                           directory_.path() + "/missing.yaml", "-t", "slam"});
    EXPECT_EQ(unreadable.exit_code, 1);
    // "bad file" is yaml-cpp's wording for a file it cannot open. It is searched for, not
    // compared, so the rest of the message may vary.
    EXPECT_NE(unreadable.standard_error.find("bad file"), std::string::npos);

    const command_result malformed =
        run({"-v", "vocab.bin", "-i", "video.avi", "-c",
             directory_.write_file("bad.yaml", "Camera.fx: [1,\n"), "-t", "slam"});
    EXPECT_EQ(malformed.exit_code, 1);
    // The list is never closed, so the YAML parser fails. Its wording is left open; the test asks
    // only that something is reported.
    EXPECT_NE(malformed.standard_error, "");
}

// Fisheye and equirectangular configurations are built and reach the run (which then fails
// here for want of a video); a stereo setup is no error for a panorama, which is always monocular.
TEST_F(ReelscanCommandLine, FisheyeAndEquirectangularConfigurationsStartARun) {
    // Each configuration is paired with the log line that shows which camera model was built from
    // it.
    const std::pair<std::string, std::string> configs[] = {
        {fisheye_camera_yaml(), "CONSTRUCT: camera::fisheye"},
        {with_key(equirectangular_camera_yaml(), "Camera.setup", "stereo"),
         "CONSTRUCT: camera::equirectangular"}};
    for (const auto& [yaml, construct_line] : configs) {
        SCOPED_TRACE(construct_line);
        // --debug is required here: the CONSTRUCT lines are logged at debug level and would be
        // absent without it.
        const command_result result =
            run({"-v", "vocab.bin", "-i", "missing.avi", "-c",
                 directory_.write_file("model.yaml", yaml), "-t", "slam", "--debug"});
        EXPECT_NE(result.standard_output.find(construct_line), std::string::npos)
            << result.standard_output;
        // This line proves that the run began. The exit code is not checked, because the run is
        // expected to fail on the missing video.
        EXPECT_NE(result.standard_output.find("mono_tracking called"), std::string::npos)
            << result.standard_output;
        EXPECT_EQ(result.standard_error.find("Invalid setup type"), std::string::npos)
            << result.standard_error;
    }
}

// Walks through the values of -t with one valid configuration: an unknown name, a type that lacks
// an option it needs, and a type that gets as far as loading the configuration.
TEST_F(ReelscanCommandLine, ReconstructionTypes) {
    const std::string config = config_with("Camera.name", "cam");
    const std::vector<std::string> base = {"-v", "vocab.bin", "-i", "video.avi", "-c", config};
    // Works on a copy of the base arguments, so the options of one run do not pile up in the next.
    const auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> arguments = base;
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    };

    // Type names are case sensitive: "slam" is accepted below, "SLAM" is not.
    const command_result unknown = run(with({"-t", "SLAM"}));
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_EQ(unknown.standard_error, "Invalid reconstruction type: SLAM\n");

    // Localisation needs the trajectory path before any system is built.
    const command_result no_trajectory = run(with({"-t", "localization"}));
    EXPECT_EQ(no_trajectory.exit_code, 1);
    // Only the option's name is looked for. The exact sentence is compared in the DriverRunFiles
    // test.
    EXPECT_NE(no_trajectory.standard_error.find("trajectory_path"), std::string::npos);

    // With --debug the construction lines of the configuration appear on the log.
    const command_result debug = run(with({"-t", "slam", "--debug"}));
    EXPECT_NE(debug.standard_output.find("[D] CONSTRUCT: config"), std::string::npos)
        << debug.standard_output;
    // The same command line without --debug. The debug line has to vanish while the info line
    // stays, which shows that the flag changes the log level and does not switch logging as a
    // whole.
    const command_result quiet = run(with({"-t", "slam"}));
    EXPECT_EQ(quiet.standard_output.find("CONSTRUCT: config"), std::string::npos);
    EXPECT_NE(quiet.standard_output.find("[I] config file loaded: " + config), std::string::npos);
}

}  // namespace
}  // namespace kestrel
