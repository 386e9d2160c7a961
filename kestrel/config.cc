#include "kestrel/config.h"

#include <iostream>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "kestrel/camera/equirectangular.h"
#include "kestrel/camera/fisheye.h"
#include "kestrel/camera/perspective.h"

namespace kestrel {
namespace {

// Reads an optional double; a missing, empty or unconvertible value gives the fallback.
double read_double_or(const YAML::Node& yaml_node, const std::string& key, const double fallback) {
    const YAML::Node node = yaml_node[key];
    if (!node.IsDefined() || node.IsNull()) {
        return fallback;
    }
    try {
        return node.as<double>();
    } catch (const YAML::Exception&) {
        return fallback;
    }
}

bool has_depth(const camera::setup_type setup_type) {
    return setup_type == camera::setup_type::Stereo || setup_type == camera::setup_type::RGBD;
}

}  // namespace

config::config(const std::string& config_file_path)
    : config(YAML::LoadFile(config_file_path), config_file_path) {}

config::config(const YAML::Node& yaml_node, const std::string& config_file_path)
    : config_file_path(config_file_path), yaml_node(yaml_node) {
    spdlog::debug("CONSTRUCT: config");
    spdlog::info("config file loaded: {}", config_file_path);

    spdlog::debug("load camera model type");
    const auto model_type = camera::base::read_model_type(yaml_node);

    spdlog::debug("load camera model parameters");
    try {
        switch (model_type) {
            case camera::model_type::Perspective:
                camera = std::make_unique<camera::perspective>(yaml_node);
                break;
            case camera::model_type::Fisheye:
                camera = std::make_unique<camera::fisheye>(yaml_node);
                break;
            case camera::model_type::Equirectangular:
                camera = std::make_unique<camera::equirectangular>(yaml_node);
                break;
        }
    } catch (const std::exception& e) {
        spdlog::debug("failed in loading camera model parameters: {}", e.what());
        camera.reset();
        throw;
    }

    spdlog::debug("load ORB parameters");
    try {
        orb_params = feature::orb_params(yaml_node);
    } catch (const std::exception& e) {
        spdlog::debug("failed in loading ORB parameters: {}", e.what());
        camera.reset();
        throw;
    }

    spdlog::debug("load tracking parameters");

    spdlog::debug("load depth threshold");
    if (has_depth(camera->setup_type)) {
        const double depth_threshold = read_double_or(yaml_node, "depth_threshold", 40.0);
        true_depth_threshold = depth_threshold * camera->true_baseline;
    }

    spdlog::debug("load depthmap factor");
    if (camera->setup_type == camera::setup_type::RGBD) {
        depthmap_factor = read_double_or(yaml_node, "depthmap_factor", 1.0);
    }
}

config::~config() {
    camera.reset();
    spdlog::debug("DESTRUCT: config");
}

std::ostream& operator<<(std::ostream& os, const config& cfg) {
    std::cout << "Camera Configuration:" << std::endl;
    cfg.camera->print_parameters();

    std::cout << "ORB Configuration:" << std::endl;
    cfg.orb_params.print_parameters();

    if (has_depth(cfg.camera->setup_type)) {
        std::cout << "Stereo Configuration:" << std::endl;
        std::cout << "- true baseline: " << cfg.camera->true_baseline << std::endl;
        std::cout << "- true depth threshold: " << cfg.true_depth_threshold << std::endl;
        std::cout << "- depth threshold factor: "
                  << cfg.true_depth_threshold / cfg.camera->true_baseline << std::endl;
    }
    if (cfg.camera->setup_type == camera::setup_type::RGBD) {
        std::cout << "Depth Image Configuration:" << std::endl;
        std::cout << "- depthmap factor: " << cfg.depthmap_factor << std::endl;
    }
    return os;
}

}  // namespace kestrel
