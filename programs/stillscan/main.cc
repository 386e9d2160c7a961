// stillscan: monocular SLAM over the images of a directory.

#include <memory>
#include <stdexcept>
#include <string>

#include <cxxopts.hpp>

#include "kestrel/config.h"
#include "programs/common/driver_main.h"
#include "programs/common/driver_options.h"
#include "programs/common/run_path_check.h"
#include "programs/stillscan/runs.h"

namespace {

// The type defaults to an empty string, so leaving it out is not a parse error; run turns it down
// as an invalid type.
cxxopts::Options make_options() {
    cxxopts::Options options("stillscan", "Allowed options");
    auto adder = options.add_options();
    kestrel::driver::add_leading_options(adder, "img-dir", "directory path which contains images");
    adder("t,recon-type",
          "specify the type of info to be reconstructed, optional [map|trajectory|full]",
          cxxopts::value<std::string>()->default_value(""));
    kestrel::driver::add_trailing_options(adder, "10");
    return options;
}

// Values that parse but cannot work are option errors too; "trajectory" loads the map from
// `map-db` and writes the trajectory.
void validate_option_values(const cxxopts::ParseResult& result) {
    kestrel::driver::validate_frame_skip(result);
    // These two options matter only to a trajectory run, so they are tested here by type and not
    // listed among the required options in main.
    if (result["recon-type"].as<std::string>() == "trajectory") {
        kestrel::driver::require_option(result, "trajectory_path", "trajectory");
        kestrel::driver::require_option(result, "map-db", "trajectory");
    }
}

// Turns the parsed options into one call of mono_tracking or mono_localization. Returns 0 when
// that call returns; errors leave as exceptions.
int run(const cxxopts::ParseResult& result, const std::shared_ptr<kestrel::config>& cfg) {
    const auto recon_type = result["recon-type"].as<std::string>();
    // Rejecting other types first means that the else branch further down can only be a trajectory
    // run.
    if (recon_type != "map" && recon_type != "trajectory") {
        throw std::runtime_error("Invalid reconstruction type: " + recon_type);
    }
    // The flags follow from the type: a map run stores a map, a trajectory run loads one and
    // writes a trajectory. The check stands before either run function, so an exception from it
    // ends the run before the mask or any image is read.
    kestrel::driver::run_files files;
    files.stores_map = recon_type == "map";
    files.loads_map = recon_type == "trajectory";
    files.writes_trajectory = recon_type == "trajectory";
    kestrel::driver::check_run_files(result, files);
    const auto vocab = result["vocab"].as<std::string>();
    const auto img_dir = result["img-dir"].as<std::string>();
    const auto mask = result["mask"].as<std::string>();
    const auto frame_skip = result["frame-skip"].as<unsigned int>();
    // Switches are judged by how often they were given, so their presence alone turns them on.
    const bool no_sleep = result.count("no-sleep") > 0;
    const bool auto_term = result.count("auto-term") > 0;
    const auto map_db = result["map-db"].as<std::string>();

    if (recon_type == "map") {
        // The evaluation log and the repeat count are read only for this type; localisation makes
        // a single pass.
        kestrel::stillscan::mono_tracking(cfg, vocab, img_dir, mask, frame_skip, no_sleep,
                                          auto_term, result.count("eval-log") > 0, map_db,
                                          result["repeat-times"].as<unsigned int>());
    } else {
        // validate_option_values asks for this path and for the map when the type is "trajectory".
        const auto trajectory_path = result["trajectory_path"].as<std::string>();
        kestrel::stillscan::mono_localization(cfg, vocab, img_dir, mask, map_db,
                                              result.count("mapping") > 0, frame_skip, no_sleep,
                                              auto_term, trajectory_path);
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    auto options = make_options();
    kestrel::driver::driver_main_steps steps;
    steps.validate_options = validate_option_values;
    // What both types need; options are passed by their long names.
    steps.required_options = {"vocab", "img-dir", "config"};
    steps.run = run;
    return kestrel::driver::run_driver_main(argc, argv, options, steps);
}
