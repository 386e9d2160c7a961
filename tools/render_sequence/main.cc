// render_sequence: renders a synthetic monocular sequence with its ground truth.

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>
#include <cxxopts.hpp>

#include "tools/render_sequence/sequence_writer.h"

namespace {

// Cuts at commas and drops empty items, so "a.png,,b.png," gives two names and an empty string
// gives an empty list. Spaces are kept as part of a name.
std::vector<std::string> split_list(const std::string& text) {
    std::vector<std::string> items;
    std::stringstream stream(text);
    for (std::string item; std::getline(stream, item, ',');) {
        if (!item.empty()) {
            items.push_back(item);
        }
    }
    return items;
}

}  // namespace

// Works in two stages: the first copies each option into settings and checks it, the second hands
// the finished settings to write_sequence. A command line that fails a check therefore ends with
// exit code 1 before any rendering starts. Help and success return 0.
int main(int argc, char* argv[]) {
    cxxopts::Options options("render_sequence",
                             "Renders a camera moving through a textured room, with its ground "
                             "truth trajectory and camera configuration");
    // clang-format off
    options.add_options()
        ("h,help", "produce help message")
        ("o,output", "output directory", cxxopts::value<std::string>())
        ("p,path", "camera path: loop, forward, sideways, rotation, handheld-loop, "
         "handheld-open, orbit-out or file",
         cxxopts::value<std::string>()->default_value("loop"))
        ("t,trajectory", "TUM trajectory (camera to world) for path file",
         cxxopts::value<std::string>())
        ("n,frames", "number of frames (0: the path's default)",
         cxxopts::value<unsigned>()->default_value("0"))
        ("fps", "frame rate", cxxopts::value<double>()->default_value("30"))
        ("cols", "image width", cxxopts::value<unsigned>()->default_value("640"))
        ("rows", "image height", cxxopts::value<unsigned>()->default_value("480"))
        ("fx", "focal length x [px]", cxxopts::value<double>()->default_value("500"))
        ("fy", "focal length y [px]", cxxopts::value<double>()->default_value("500"))
        ("cx", "principal point x [px] (default: image centre)", cxxopts::value<double>())
        ("cy", "principal point y [px] (default: image centre)", cxxopts::value<double>())
        ("k1", "radial distortion k1", cxxopts::value<double>()->default_value("0"))
        ("k2", "radial distortion k2", cxxopts::value<double>()->default_value("0"))
        ("p1", "tangential distortion p1", cxxopts::value<double>()->default_value("0"))
        ("p2", "tangential distortion p2", cxxopts::value<double>()->default_value("0"))
        ("k3", "radial distortion k3", cxxopts::value<double>()->default_value("0"))
        ("noise", "image noise standard deviation [grey levels]",
         cxxopts::value<double>()->default_value("0"))
        ("motion-blur", "sub-frames averaged for motion blur (0: none)",
         cxxopts::value<unsigned>()->default_value("0"))
        ("exposure", "fraction of the frame interval the motion blur spans",
         cxxopts::value<double>()->default_value("0.5"))
        ("gain-change", "per-frame exposure gain within 1 +- this",
         cxxopts::value<double>()->default_value("0"))
        ("offset-change", "per-frame exposure offset within +- this [grey levels]",
         cxxopts::value<double>()->default_value("0"))
        ("max-speed", "speed limit of the hand-held paths [m/s]",
         cxxopts::value<double>()->default_value("1"))
        ("max-rotation-rate", "rotation-rate limit of the hand-held paths [deg/s]",
         cxxopts::value<double>()->default_value("60"))
        ("path-seed", "seed of the hand-held and orbit paths",
         cxxopts::value<unsigned>()->default_value("1"))
        ("orbit-axes", "semi-axes of the orbit-out ellipse along the room's length and width [m]",
         cxxopts::value<std::vector<double>>()->default_value("1.0,0.8"))
        ("orbit-laps", "turns of the orbit-out path",
         cxxopts::value<double>()->default_value("1.3"))
        ("scene", "room, or ring: a corridor round a block, whose paths are ring-orbit and "
         "ring-handheld and whose walls show tiles cut from the textures",
         cxxopts::value<std::string>()->default_value("room"))
        ("textures", "comma-separated image files for the walls, floor and ceiling",
         cxxopts::value<std::string>())
        ("texel-size", "metres per texel of the procedural textures",
         cxxopts::value<double>()->default_value("0.005"))
        ("no-boxes", "leave the boxes out of the room")
        ("no-video", "write no video.avi")
        ("images", "also write the frames to images/")
        ("mask", "add a static overlay to every frame and write mask.png excluding it")
        ("quality", "JPEG quality of the video", cxxopts::value<int>()->default_value("95"))
        ("seed", "seed of the textures, the noise and the exposure changes",
         cxxopts::value<unsigned>()->default_value("1"));
    // clang-format on

    kestrel::tools::sequence_options settings;
    // The handler of this block takes cxxopts' own exceptions, such as an unknown option, a value
    // that does not parse or an option read without a value. They end as a plain message on
    // stderr, unlike rendering errors, which go to the log.
    try {
        const auto args = options.parse(argc, argv);
        // Answered before the check for the output directory, so that --help works on its own.
        if (args.count("help")) {
            std::cout << options.help() << std::endl;
            return 0;
        }
        // The output option has no default and reading it unset would throw. Testing the count
        // first lets the message come with the full usage text.
        if (!args.count("output")) {
            std::cerr << "output is required\n" << options.help() << std::endl;
            return 1;
        }
        settings.output_dir = args["output"].as<std::string>();
        settings.path = args["path"].as<std::string>();
        if (args.count("trajectory")) {
            settings.trajectory_file = args["trajectory"].as<std::string>();
            // A trajectory implies the path "file", but an explicit path wins. The test has to use
            // the count, because the value itself is "loop" both by default and when the user
            // typed it; a default does not raise the count. So "-t poses.txt" selects "file",
            // while "-t poses.txt -p loop" stays with the loop.
            if (!args["path"].count()) {
                settings.path = "file";
            }
        }
        settings.num_frames = args["frames"].as<unsigned>();
        // A reference, so the assignments below write straight into settings.
        auto& camera = settings.camera;
        camera.fps = args["fps"].as<double>();
        camera.cols = args["cols"].as<unsigned>();
        camera.rows = args["rows"].as<unsigned>();
        camera.fx = args["fx"].as<double>();
        camera.fy = args["fy"].as<double>();
        // Pixel centres lie at integer coordinates, so the middle of 640 columns (0 to 639) is 0.5
        // * 639 = 319.5, not 320. Needs cols and rows to be set already. The 1.0 makes the
        // subtraction a floating-point one, so zero columns give -0.5 here instead of wrapping
        // round, and are then refused below.
        camera.cx = args.count("cx") ? args["cx"].as<double>() : 0.5 * (camera.cols - 1.0);
        camera.cy = args.count("cy") ? args["cy"].as<double>() : 0.5 * (camera.rows - 1.0);
        camera.k1 = args["k1"].as<double>();
        camera.k2 = args["k2"].as<double>();
        camera.p1 = args["p1"].as<double>();
        camera.p2 = args["p2"].as<double>();
        camera.k3 = args["k3"].as<double>();
        // Written as negated comparisons so that NaN, for which every comparison is false, is
        // refused along with zero and negative values.
        if (!(camera.fps > 0.0) || camera.cols == 0 || camera.rows == 0 || !(camera.fx > 0.0) ||
            !(camera.fy > 0.0)) {
            std::cerr << "fps, cols, rows, fx and fy must be positive" << std::endl;
            return 1;
        }
        settings.noise_sigma = args["noise"].as<double>();
        settings.motion_blur_samples = args["motion-blur"].as<unsigned>();
        settings.exposure = args["exposure"].as<double>();
        settings.gain_change = args["gain-change"].as<double>();
        settings.offset_change = args["offset-change"].as<double>();
        // With a limit below 1 the gain 1 +- gain_change stays positive: 0.3 allows gains from 0.7
        // to 1.3, whereas 1 would allow a black frame. NaN fails both tests.
        if (!(settings.gain_change >= 0.0 && settings.gain_change < 1.0) ||
            !(settings.offset_change >= 0.0)) {
            std::cerr << "gain-change must lie in [0, 1) and offset-change must not be negative"
                      << std::endl;
            return 1;
        }
        settings.max_speed = args["max-speed"].as<double>();
        settings.max_rotation_rate = args["max-rotation-rate"].as<double>();
        settings.path_seed = args["path-seed"].as<unsigned>();
        // cxxopts splits a vector value at its commas, so "1.0,0.8" arrives as two numbers.
        const auto axes = args["orbit-axes"].as<std::vector<double>>();
        // The length must be known before axes[0] and axes[1] are read. Only the count is checked
        // here; the sign of the axes and whether the ellipse fits are matters for make_orbit_path,
        // which knows the room.
        if (axes.size() != 2) {
            std::cerr << "orbit-axes takes two lengths, e.g. 1.0,0.8" << std::endl;
            return 1;
        }
        settings.orbit.semi_axis_x = axes[0];
        settings.orbit.semi_axis_y = axes[1];
        settings.orbit.laps = args["orbit-laps"].as<double>();
        // Without the option, or with only commas in it, the list of texture files holds no names
        // from the command line.
        if (args.count("textures")) {
            settings.room.texture_files = split_list(args["textures"].as<std::string>());
        }
        settings.room.texel_size = args["texel-size"].as<double>();
        // Metres per texel is a scale, so zero, negative values and NaN have no meaning and are
        // turned away here.
        if (!(settings.room.texel_size > 0.0)) {
            std::cerr << "texel-size must be positive" << std::endl;
            return 1;
        }
        // Boxes and video are on unless switched off, so these two flags are inverted, while
        // images and mask are off unless asked for. What counts is that the flag appears.
        settings.room.boxes = !args.count("no-boxes");
        settings.scene = args["scene"].as<std::string>();
        settings.write_video = !args.count("no-video");
        settings.write_images = args.count("images") > 0;
        settings.write_mask = args.count("mask") > 0;
        settings.video_quality = args["quality"].as<int>();
        settings.seed = args["seed"].as<unsigned>();
    } catch (const cxxopts::exceptions::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }

    // Anything derived from std::exception that rendering throws, for instance
    // std::invalid_argument for an impossible path or std::runtime_error for an unreadable image,
    // is logged and becomes exit code 1.
    try {
        kestrel::tools::write_sequence(settings);
    } catch (const std::exception& e) {
        spdlog::critical("{}", e.what());
        return 1;
    }
    return 0;
}
