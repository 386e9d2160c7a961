// The render_sequence tool end to end: the files it writes and how the programs read them.

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "tests/support/command_runner.h"
#include "tools/evaluate_trajectory/trajectory_file.h"
#include "tools/render_sequence/camera_path.h"
#include "tools/render_sequence/handheld_path.h"

namespace kestrel {
namespace tools {
namespace {

namespace fs = std::filesystem;

// The loop sequence is rendered once for the suite and the tests just read it. A test that needs
// another sequence writes to a directory of its own beside it, so the tests do not depend on the
// order in which they run.
class RenderSequenceTool : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        temporary_ = std::make_unique<testing::temporary_directory>();
        dir_ = temporary_->path();
        // 24 frames of the loop with a coarse texture (fast), noise and the masked overlay.
        ASSERT_EQ(run({"-o", (dir_ / "loop").string(), "-n", "24", "--texel-size", "0.01",
                       "--noise", "1.5", "--images", "--mask", "--k1", "-0.1"}),
                  0);
    }
    // The pointer is static; without the reset the object would live on until static destruction
    // at the end of the program.
    static void TearDownTestSuite() { temporary_.reset(); }

    // Runs the built executable and keeps its exit code alone. An option and its value are
    // separate elements of the vector.
    static int run(const std::vector<std::string>& arguments) {
        return testing::run_command(testing::built_executable("render_sequence"), arguments)
            .exit_code;
    }
    static fs::path loop(const std::string& name) { return dir_ / "loop" / name; }

    // Static because GoogleTest creates a new fixture object for each test, while the directory
    // has to outlast them.
    static std::unique_ptr<testing::temporary_directory> temporary_;
    static fs::path dir_;
};

std::unique_ptr<testing::temporary_directory> RenderSequenceTool::temporary_;
fs::path RenderSequenceTool::dir_;

TEST_F(RenderSequenceTool, VideoHasEveryFrameAndSeeksExactly) {
    cv::VideoCapture video(loop("video.avi").string());
    ASSERT_TRUE(video.isOpened());
    EXPECT_EQ(video.get(cv::CAP_PROP_FRAME_COUNT), 24.0);
    // The container may give back a rate slightly off 30; adding a half before the cast rounds to
    // the nearest integer instead of truncating 29.99 to 29.
    EXPECT_EQ(static_cast<int>(video.get(cv::CAP_PROP_FPS) + 0.5), 30);
    EXPECT_EQ(video.get(cv::CAP_PROP_FRAME_WIDTH), 640.0);
    EXPECT_EQ(video.get(cv::CAP_PROP_FRAME_HEIGHT), 480.0);

    std::vector<cv::Mat> frames;
    for (cv::Mat frame; video.read(frame);) {
        // Reading into a matrix of the same size can reuse its buffer. Without the clone the
        // stored frames could share pixels and end up as copies of the last one.
        frames.push_back(frame.clone());
    }
    ASSERT_EQ(frames.size(), 24u);

    // The jumps go forwards and backwards and include both ends, so reading on from the current
    // position does not pass. The reference was decoded from the same file, which is why no
    // difference is tolerated despite the lossy compression.
    for (const int index : {17, 3, 23, 0, 12}) {
        ASSERT_TRUE(video.set(cv::CAP_PROP_POS_FRAMES, index));
        cv::Mat frame;
        ASSERT_TRUE(video.read(frame)) << index;
        EXPECT_EQ(cv::norm(frame, frames[index], cv::NORM_INF), 0.0) << "seek to " << index;
    }

    // The video holds the image files' frames up to the JPEG compression.
    for (const int index : {0, 23}) {
        // File names have six digits: 0 gives 000000.png and 23 gives 000023.png.
        const cv::Mat image = cv::imread(loop("images").string() + "/0000" +
                                         (index < 10 ? "0" : "") + std::to_string(index) + ".png");
        ASSERT_FALSE(image.empty());
        // For 8-bit images 30 dB corresponds to a root mean square error of about 8 grey levels.
        EXPECT_GT(cv::PSNR(image, frames[index]), 30.0);
    }
}

TEST_F(RenderSequenceTool, GroundTruthIsStampedLikeTheProgramsFrames) {
    const auto gt = read_tum_trajectory(loop("groundtruth.txt").string());
    // The tool ran with its own texel size and this room has the default one, so the path must not
    // depend on the texture resolution.
    const auto expected = make_camera_path(path_kind::loop, 24, room_options{});
    ASSERT_EQ(gt.size(), 24u);
    for (std::size_t i = 0; i < gt.size(); ++i) {
        EXPECT_NEAR(gt[i].timestamp, (1.0 / 30.0) * static_cast<double>(i), 1e-12);
        // The file holds the pose as a translation and a quaternion in decimal text; the tolerance
        // leaves room for that rounding.
        EXPECT_LT((gt[i].cam_to_world - expected[i]).norm(), 1e-7) << i;
    }
    // The loop ends where it starts.
    EXPECT_LT((gt.front().cam_to_world - gt.back().cam_to_world).norm(), 1e-7);
    // A default-constructed iterator marks the end, so this counts the directory entries: one
    // image a frame and nothing else.
    EXPECT_EQ(std::distance(fs::directory_iterator(loop("images")), fs::directory_iterator()), 24);
}

TEST_F(RenderSequenceTool, ConfigurationDescribesTheCamera) {
    // The dots belong to the key. "Camera.fx" is one flat entry, not fx nested under Camera.
    const YAML::Node config = YAML::LoadFile(loop("config.yaml").string());
    EXPECT_EQ(config["Camera.setup"].as<std::string>(), "monocular");
    EXPECT_EQ(config["Camera.model"].as<std::string>(), "perspective");
    EXPECT_EQ(config["Camera.color_order"].as<std::string>(), "BGR");
    EXPECT_EQ(config["Camera.cols"].as<unsigned>(), 640u);
    EXPECT_EQ(config["Camera.rows"].as<unsigned>(), 480u);
    EXPECT_DOUBLE_EQ(config["Camera.fx"].as<double>(), 500.0);
    // (640 - 1) / 2: pixel centres have integer coordinates, from 0 to 639.
    EXPECT_DOUBLE_EQ(config["Camera.cx"].as<double>(), 319.5);
    EXPECT_DOUBLE_EQ(config["Camera.k1"].as<double>(), -0.1);
    EXPECT_DOUBLE_EQ(config["Camera.fps"].as<double>(), 30.0);
    EXPECT_EQ(config["Feature.num_levels"].as<unsigned>(), 8u);
    EXPECT_EQ(config["Initializer.num_min_triangulated_pts"].as<unsigned>(), 50u);
}

TEST_F(RenderSequenceTool, MaskExcludesTheStaticOverlay) {
    // The default flag would convert the mask to three channels, and the type check below would
    // fail.
    const cv::Mat mask = cv::imread(loop("mask.png").string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(mask.type(), CV_8UC1);
    const cv::Mat first = cv::imread(loop("images/000000.png").string());
    const cv::Mat last = cv::imread(loop("images/000023.png").string());
    cv::Mat difference;
    // The absolute difference is needed here, as a saturating 8-bit subtraction would turn each
    // darkening into 0 and hide it.
    cv::absdiff(first, last, difference);
    cv::Mat changed;
    cv::cvtColor(difference, changed, cv::COLOR_BGR2GRAY);
    // Inside the masked-out area nothing changes between frames; outside the scene moves.
    EXPECT_EQ(cv::countNonZero(changed & (mask == 0)), 0);
    // Without a minimum size, an empty overlay would satisfy the check above. The 100000 changed
    // pixels outside it are about a third of the 640 x 480 image.
    EXPECT_GT(cv::countNonZero(mask == 0), 1000);
    EXPECT_GT(cv::countNonZero(changed & (mask == 255)), 100000);
}

TEST_F(RenderSequenceTool, TrajectoryFileReproducesTheSequence) {
    // No frame count is given, and the poses come from the trajectory file. The texture, noise,
    // mask and distortion options must repeat those of SetUpTestSuite, or the images cannot be
    // equal.
    ASSERT_EQ(run({"-o", (dir_ / "again").string(), "-t", loop("groundtruth.txt").string(),
                   "--texel-size", "0.01", "--noise", "1.5", "--images", "--mask", "--k1", "-0.1",
                   "--no-video"}),
              0);
    EXPECT_FALSE(fs::exists(dir_ / "again" / "video.avi"));
    for (const char* name : {"images/000000.png", "images/000015.png"}) {
        const cv::Mat original = cv::imread(loop(name).string());
        const cv::Mat again = cv::imread((dir_ / "again" / name).string());
        ASSERT_FALSE(again.empty());
        // PNG is lossless, so equality is exact. The noise has to repeat as well, and the rounding
        // of the poses in the text file must not show in a pixel.
        EXPECT_EQ(cv::norm(original, again, cv::NORM_INF), 0.0) << name;
    }
}

TEST_F(RenderSequenceTool, HandheldPathFollowsItsSeedAndLimits) {
    const std::string dir = (dir_ / "handheld").string();
    ASSERT_EQ(run({"-o", dir, "-p", "handheld-open", "-n", "150", "--path-seed", "4", "--max-speed",
                   "2", "--max-rotation-rate", "120", "--texel-size", "0.02", "--no-video"}),
              0);
    // Mirrors the command line above. Fields left alone here have to agree with the tool's own
    // defaults, otherwise the two paths part.
    handheld_options options;
    options.loop = false;
    options.seed = 4;
    options.max_speed = 2.0;
    options.max_rotation_rate = 120.0;
    const auto expected = make_handheld_path(options, 150, room_options{});
    const auto gt = read_tum_trajectory(dir + "/groundtruth.txt");
    ASSERT_EQ(gt.size(), 150u);
    for (std::size_t i = 0; i < gt.size(); ++i) {
        EXPECT_LT((gt[i].cam_to_world - expected[i]).norm(), 1e-7) << i;
    }
}

// The exposure changes scale and shift each frame: an exposed frame is an affine image of the
// frame rendered without them, with a gain other than 1.
TEST_F(RenderSequenceTool, ExposureChangesAreAnAffineChangeOfTheFrame) {
    // Both runs share these options, which leaves the exposure as their one difference.
    const std::vector<std::string> common = {"-n",   "2",        "--texel-size",
                                             "0.01", "--images", "--no-video"};
    std::vector<std::string> plain = {"-o", (dir_ / "plain").string()};
    std::vector<std::string> exposed = {"-o",  (dir_ / "exposed").string(), "--gain-change",
                                        "0.5", "--offset-change",           "30"};
    plain.insert(plain.end(), common.begin(), common.end());
    exposed.insert(exposed.end(), common.begin(), common.end());
    ASSERT_EQ(run(plain), 0);
    ASSERT_EQ(run(exposed), 0);
    // Every colour channel on its own: one 8-bit value a column.
    const cv::Mat a = cv::imread((dir_ / "plain" / "images" / "000001.png").string()).reshape(1);
    const cv::Mat b = cv::imread((dir_ / "exposed" / "images" / "000001.png").string()).reshape(1);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    // Least-squares fit b = g a + o over the values that saturated in neither frame.
    double n = 0, sa = 0, sb = 0, saa = 0, sab = 0;
    for (int r = 0; r < a.rows; ++r) {
        for (int c = 0; c < a.cols; ++c) {
            const double x = a.at<std::uint8_t>(r, c);
            const double y = b.at<std::uint8_t>(r, c);
            // A value of 0 or 255 may have been clipped. It would then lie off the line and bend
            // the fit.
            if (x > 0 && x < 255 && y > 0 && y < 255) {
                n += 1;
                sa += x;
                sb += y;
                saa += x * x;
                sab += x * y;
            }
        }
    }
    // The fit means little if most values were dropped as saturated.
    ASSERT_GT(n, 0.5 * a.total());
    // The normal equations of a straight line. For the pairs (10, 25) and (20, 45) the sums are n
    // = 2, sa = 30, sb = 70, saa = 500 and sab = 1150, so the gain is (2300 - 2100) / (1000 - 900)
    // = 2 and the offset (70 - 60) / 2 = 5.
    const double gain = (n * sab - sa * sb) / (n * saa - sa * sa);
    const double offset = (sb - gain * sa) / n;
    EXPECT_GT(std::abs(gain - 1.0), 0.01) << gain;
    EXPECT_GE(gain, 0.5);
    EXPECT_LE(gain, 1.5);
    // The offset is the fitted line's value at x = 0, so rounding in the data can carry it
    // slightly past the amplitude of 30.
    EXPECT_LE(std::abs(offset), 30.0 + 2.0);
    double residual = 0.0;
    for (int r = 0; r < a.rows; ++r) {
        for (int c = 0; c < a.cols; ++c) {
            const double x = a.at<std::uint8_t>(r, c);
            const double y = b.at<std::uint8_t>(r, c);
            if (x > 0 && x < 255 && y > 0 && y < 255) {
                // The largest deviation, not the mean, so that a small region with a different
                // exposure would still be noticed.
                residual = std::max(residual, std::abs(y - gain * x - offset));
            }
        }
    }
    // The rounding to whole grey levels, nothing more.
    EXPECT_LT(residual, 1.0) << gain << " " << offset;
}

// The exit code must be exactly 1: a tool that crashes instead of reporting the error does not
// pass.
TEST_F(RenderSequenceTool, BadArgumentsFail) {
    const std::string bad = (dir_ / "bad").string();
    EXPECT_EQ(run({"-n", "5"}), 1);  // no output directory
    EXPECT_EQ(run({"-o", bad, "-p", "spiral", "-n", "5"}), 1);
    EXPECT_EQ(run({"-o", bad, "-t", (dir_ / "absent.txt").string()}), 1);
    EXPECT_EQ(run({"-o", bad, "--fps", "0", "-n", "5"}), 1);
    EXPECT_EQ(run({"-o", bad, "--frames", "many"}), 1);
    // An amplitude of 1.5 would let the gain fall to 1 - 1.5 = -0.5 and invert the image. The
    // offset change in the next line is an amplitude too, hence not negative.
    EXPECT_EQ(run({"-o", bad, "--gain-change", "1.5", "-n", "5"}), 1);
    EXPECT_EQ(run({"-o", bad, "--offset-change", "-3", "-n", "5"}), 1);
    // Five frames cannot carry the hand-held loop round the room within the limits.
    EXPECT_EQ(run({"-o", bad, "-p", "handheld-loop", "-n", "5"}), 1);
}

}  // namespace
}  // namespace tools
}  // namespace kestrel
