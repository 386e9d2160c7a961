// Builds a SLAM system from a configuration and a vocabulary, starts it, feeds the given images
// (one per second of timestamp) and shuts it down: the smallest complete run of the library.
//
//   system_run CONFIG.yaml VOCABULARY [IMAGE ...]
#include <exception>
#include <iostream>
#include <memory>

#include <spdlog/spdlog.h>
#include <opencv2/imgcodecs.hpp>

#include "kestrel/config.h"
#include "kestrel/module/initializer_settings.h"
#include "kestrel/system.h"
#include "kestrel/util/logging.h"

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::cerr << "usage: " << argv[0] << " CONFIG.yaml VOCABULARY [IMAGE ...]" << std::endl;
        return 1;
    }
    kestrel::util::setup_logging(true);

    std::shared_ptr<kestrel::config> cfg;
    try {
        cfg = std::make_shared<kestrel::config>(argv[1]);
        // The tracking module reads its keys only after the vocabulary is loaded: check them now,
        // as the drivers do.
        cfg->check_keys(
            [](const YAML::Node& yaml_node) { kestrel::module::initializer_settings{yaml_node}; });
    } catch (const std::exception& e) {
        spdlog::critical("cannot read the configuration {}: {}", argv[1], e.what());
        return 1;
    }

    kestrel::system slam(cfg, argv[2]);
    slam.startup();
    for (int i = 3; i < argc && !slam.terminate_is_requested(); ++i) {
        const cv::Mat img = cv::imread(argv[i], cv::IMREAD_UNCHANGED);
        if (img.empty()) {
            spdlog::critical("cannot read the image {}", argv[i]);
            break;
        }
        slam.feed_monocular_frame(img, static_cast<double>(i - 3));
    }
    slam.shutdown();
    return 0;
}
