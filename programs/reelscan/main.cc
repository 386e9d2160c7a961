// reelscan: monocular SLAM over the frames of a video file.

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include <cxxopts.hpp>

#include "kestrel/config.h"
#include "programs/common/driver_main.h"
#include "programs/common/driver_options.h"
#include "programs/common/run_path_check.h"
#include "programs/reelscan/runs.h"

namespace {

// The defaults are text that cxxopts parses into the option's type. A ratio of "1" becomes 1.0, at
// which the frame loop leaves out the resizing of frames and masks.
cxxopts::Options make_options() {
    cxxopts::Options options("reelscan", "Allowed options");
    auto adder = options.add_options();
    kestrel::driver::add_leading_options(adder, "video-path", "the input video's path");
    // clang-format off
    adder
        ("t,recon-type",
         "specify the type of info to be reconstructed, optional [slam|localization|full]",
         cxxopts::value<std::string>()->default_value("full"))
        ("downsample_scalar", "the ratio of image downsample",
         cxxopts::value<double>()->default_value("1"));
    // clang-format on
    kestrel::driver::add_trailing_options(adder, "2");
    return options;
}

// Values that parse but cannot work are option errors too.
void validate_option_values(const cxxopts::ParseResult& result) {
    // The frame loop divides by the frame skip to pick the frames it feeds.
    kestrel::driver::validate_frame_skip(result);
    const double downsample_scalar = result["downsample_scalar"].as<double>();
    // `isfinite` turns away infinities and NaN, which can come out of parsing a double; the
    // comparison turns away 0 and negative ratios.
    if (!std::isfinite(downsample_scalar) || !(downsample_scalar > 0.0)) {
        throw std::invalid_argument("Option 'downsample_scalar' must be a positive finite number");
    }
    // Localisation loads the map from `map-db` (under "full", the map that the first run
    // stores there) and writes the trajectory.
    const auto recon_type = result["recon-type"].as<std::string>();
    // A "slam" run may leave both options out. An unknown type also passes here and is refused at
    // the start of `run`.
    if (recon_type == "localization" || recon_type == "full") {
        kestrel::driver::require_option(result, "trajectory_path", recon_type);
        kestrel::driver::require_option(result, "map-db", recon_type);
    }
}

// The names must match those tested in `run`: a type accepted here but not handled there would do
// nothing and still return 0.
bool is_known_recon_type(const std::string& recon_type) {
    return recon_type == "slam" || recon_type == "localization" || recon_type == "full";
}

int run(const cxxopts::ParseResult& result, const std::shared_ptr<kestrel::config>& cfg) {
    const auto recon_type = result["recon-type"].as<std::string>();
    if (!is_known_recon_type(recon_type)) {
        throw std::runtime_error("Invalid reconstruction type: " + recon_type);
    }
    // Filled in before the long work starts, so that a bad path fails the run now and not after
    // the video has been processed.
    kestrel::driver::run_files files;
    files.stores_map = recon_type == "slam" || recon_type == "full";
    // Not set for "full": its map may not exist yet, as the mapping half has still to write it,
    // and a read check would refuse the run.
    files.loads_map = recon_type == "localization";
    files.writes_trajectory = recon_type == "localization" || recon_type == "full";
    kestrel::driver::check_run_files(result, files);

    const auto vocab = result["vocab"].as<std::string>();
    const auto video_path = result["video-path"].as<std::string>();
    const auto mask = result["mask"].as<std::string>();
    const auto frame_skip = result["frame-skip"].as<unsigned int>();
    // The switches count as on when they were given at all.
    const bool no_sleep = result.count("no-sleep") > 0;
    const bool auto_term = result.count("auto-term") > 0;
    const auto map_db = result["map-db"].as<std::string>();
    const auto downsample_scalar = result["downsample_scalar"].as<double>();

    // Two separate tests and no `else`, because "full" goes through both. Mapping must come first,
    // since localisation loads the map from the same `map_db` path. The halves share no system:
    // the first one's is destroyed before the second one's is built. If mapping throws,
    // localisation does not start.
    if (recon_type == "slam" || recon_type == "full") {
        kestrel::reelscan::mono_tracking(cfg, vocab, video_path, mask, frame_skip, no_sleep,
                                         auto_term, result.count("eval-log") > 0, map_db,
                                         result["repeat-times"].as<unsigned int>(),
                                         downsample_scalar);
    }
    if (recon_type == "localization" || recon_type == "full") {
        // Read only in this branch, because a "slam" run need not give the option.
        const auto trajectory_path = result["trajectory_path"].as<std::string>();
        kestrel::reelscan::mono_localization(cfg, vocab, video_path, mask, map_db,
                                             result.count("mapping") > 0, frame_skip, no_sleep,
                                             auto_term, trajectory_path, downsample_scalar);
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    auto options = make_options();
    // Validation and the run itself are handed over as functions, together with the names of the
    // options that must be given; the result is the program's exit status.
    kestrel::driver::driver_main_steps steps;
    steps.validate_options = validate_option_values;
    steps.required_options = {"vocab", "video-path", "config"};
    steps.run = run;
    return kestrel::driver::run_driver_main(argc, argv, options, steps);
}
