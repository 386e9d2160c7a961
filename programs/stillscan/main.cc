// stillscan: monocular SLAM over the images of a directory.

#include <memory>
#include <stdexcept>
#include <string>

#include <cxxopts.hpp>

#include "kestrel/config.h"
#include "programs/common/driver_main.h"
#include "programs/stillscan/runs.h"

namespace {

cxxopts::Options make_options() {
    cxxopts::Options options("stillscan", "Allowed options");
    // clang-format off
    options.add_options()
        ("h,help", "produce help message")
        ("v,vocab", "vocabulary file path", cxxopts::value<std::string>())
        ("i,img-dir", "directory path which contains images", cxxopts::value<std::string>())
        ("c,config", "config file path", cxxopts::value<std::string>())
        ("mask", "mask image path", cxxopts::value<std::string>()->default_value(""))
        ("frame-skip", "interval of frame skip", cxxopts::value<unsigned int>()->default_value("1"))
        ("no-sleep", "not wait for next frame in real time")
        ("auto-term", "automatically terminate the viewer")
        ("debug", "debug mode")
        ("p,map-db", "store a map database at this path after SLAM",
         cxxopts::value<std::string>()->default_value(""))
        ("t,recon-type",
         "specify the type of info to be reconstructed, optional [map|trajectory|full]",
         cxxopts::value<std::string>()->default_value(""))
        ("eval-log", "store trajectory and tracking times for evaluation")
        ("r,repeat-times", "repeat time of reconstruction with the same video",
         cxxopts::value<unsigned int>()->default_value("10"))
        ("mapping", "perform mapping as well as localization")
        ("trajectory_path", "the path of output frame_trajectory.txt",
         cxxopts::value<std::string>());
    // clang-format on
    return options;
}

int run(const cxxopts::ParseResult& result, const std::shared_ptr<kestrel::config>& cfg) {
    const auto recon_type = result["recon-type"].as<std::string>();
    const auto vocab = result["vocab"].as<std::string>();
    const auto img_dir = result["img-dir"].as<std::string>();
    const auto mask = result["mask"].as<std::string>();
    const auto frame_skip = result["frame-skip"].as<unsigned int>();
    const bool no_sleep = result.count("no-sleep") > 0;
    const bool auto_term = result.count("auto-term") > 0;
    const auto map_db = result["map-db"].as<std::string>();

    if (recon_type == "map") {
        kestrel::stillscan::mono_tracking(cfg, vocab, img_dir, mask, frame_skip, no_sleep,
                                          auto_term, result.count("eval-log") > 0, map_db,
                                          result["repeat-times"].as<unsigned int>());
    } else if (recon_type == "trajectory") {
        const auto trajectory_path = result["trajectory_path"].as<std::string>();
        kestrel::stillscan::mono_localization(cfg, vocab, img_dir, mask, map_db,
                                              result.count("mapping") > 0, frame_skip, no_sleep,
                                              auto_term, trajectory_path);
    } else {
        throw std::runtime_error("Invalid reconstruction type: " + recon_type);
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    auto options = make_options();
    kestrel::driver::driver_main_steps steps;
    steps.validate_options = kestrel::driver::validate_frame_skip;
    steps.required_options = {"vocab", "img-dir", "config"};
    steps.run = run;
    return kestrel::driver::run_driver_main(argc, argv, options, steps);
}
