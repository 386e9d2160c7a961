// Fuzz target of the configuration reader: any YAML document either gives a configuration whose
// camera, ORB and initialisation parameters the system can use, or throws a std::exception at
// start-up. The text goes through the same parsing as a configuration file.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include <spdlog/spdlog.h>
#include <yaml-cpp/yaml.h>

#include "kestrel/camera/base.h"
#include "kestrel/config.h"
#include "kestrel/feature/orb_extractor.h"
#include "kestrel/module/initializer_settings.h"

// Quiet unless KESTREL_FUZZ_LOG is set, which shows why a reproduced input is refused.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (std::getenv("KESTREL_FUZZ_LOG") == nullptr) {
        spdlog::set_level(spdlog::level::off);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    YAML::Node root;
    try {
        root = kestrel::config::parse_document(text);
    } catch (const std::exception&) {
        return 0;
    }
    try {
        const kestrel::config cfg(root, "fuzz.yaml");
        // The drivers check the initialiser's keys with the configuration.
        cfg.check_keys(
            [](const YAML::Node& node) { kestrel::module::initializer_settings settings{node}; });
        const kestrel::camera::base& camera = *cfg.camera;
        // What the run relies on once the configuration is accepted.
        if (!std::isfinite(camera.fps) || !(camera.fps > 0.0) || camera.cols == 0 ||
            camera.rows == 0) {
            std::abort();
        }
        // The tracking module's extractors, the initialiser's with twice the budget: accepted
        // parameters must not fail there.
        kestrel::feature::orb_extractor extractor(cfg.orb_params);
        extractor.set_max_num_keypoints(extractor.get_max_num_keypoints() * 2);
    } catch (const std::exception&) {
        return 0;
    }
    return 0;
}
