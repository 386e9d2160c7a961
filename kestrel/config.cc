/*
 * Turns a YAML file into a ready configuration: bounded read, structural check, parse, then
 * camera, ORB parameters and depth values. The path constructor delegates to the one taking a
 * parsed node, so both share the same construction steps. The camera is built before the depth
 * values because its setup type decides which of them are read and its baseline scales the
 * threshold. Failures in the camera and ORB steps are rethrown through refusal, which puts the
 * file path in front of the message.
 */
#include "kestrel/config.h"

#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "kestrel/camera/equirectangular.h"
#include "kestrel/camera/fisheye.h"
#include "kestrel/camera/perspective.h"
#include "kestrel/util/yaml_document_check.h"

namespace kestrel {
namespace {

// Reads an optional double; a missing, empty or unconvertible value gives the fallback.
double read_double_or(const YAML::Node& yaml_node, const std::string& key, const double fallback) {
    // Indexing through a const node does not add a missing key to the document.
    const YAML::Node node = yaml_node[key];
    // IsDefined has to come first: yaml-cpp throws when a missing node is asked for its type, and
    // this test lies outside the try block.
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
    : config(load_file(config_file_path), config_file_path) {}

YAML::Node config::load_file(const std::string& config_file_path) {
    // Binary mode avoids newline translation, so the size limit counts the bytes of the file
    // itself.
    std::ifstream stream(config_file_path, std::ios::binary);
    if (!stream) {
        throw YAML::BadFile(config_file_path);
    }
    // One byte more than allowed tells a file at the limit from a larger one without trusting
    // a size the file system reports (a pipe has none).
    std::string text(max_file_size + 1, '\0');
    // A file shorter than the buffer sets the end and fail flags, which is the normal case; only
    // bad signals a read error. A 3000-byte file leaves gcount at 3000, and the text is cut to
    // that length below.
    stream.read(&text[0], static_cast<std::streamsize>(text.size()));
    if (stream.bad()) {
        throw YAML::BadFile(config_file_path);
    }
    text.resize(static_cast<std::size_t>(stream.gcount()));
    if (text.size() > max_file_size) {
        throw std::runtime_error(config_file_path + ": the configuration file is larger than " +
                                 std::to_string(max_file_size) + " bytes");
    }
    try {
        return parse_document(text);
    } catch (const std::exception& e) {
        throw std::runtime_error(config_file_path + ": " + e.what());
    }
}

// Goes over the text twice: the first pass only sends parser events to the check, so a refused
// document never gets its node tree built. Empty text holds no document, and Load then returns a
// null node.
YAML::Node config::parse_document(const std::string& text) {
    std::istringstream events(text);
    YAML::Parser parser(events);
    util::yaml_document_check check(max_num_values);
    parser.HandleNextDocument(check);
    return YAML::Load(text);
}

config::config(const YAML::Node& yaml_node, const std::string& config_file_path)
    : config_file_path(config_file_path), yaml_node(yaml_node) {
    spdlog::debug("CONSTRUCT: config");
    spdlog::info("config file loaded: {}", config_file_path);

    spdlog::debug("load camera model type");
    camera::model_type model_type;
    try {
        model_type = camera::base::read_model_type(yaml_node);
    } catch (const std::exception& e) {
        // refusal reads config_file_path, which is already initialised here because members are
        // set before the constructor body runs.
        throw refusal(e);
    }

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
        throw refusal(e);
    }

    spdlog::debug("load ORB parameters");
    try {
        orb_params = feature::orb_params(yaml_node);
    } catch (const std::exception& e) {
        spdlog::debug("failed in loading ORB parameters: {}", e.what());
        camera.reset();
        throw refusal(e);
    }

    // The tracking module reads its own keys; the drivers check them through check_keys.
    spdlog::debug("load tracking parameters");

    spdlog::debug("load depth threshold");
    if (has_depth(camera->setup_type)) {
        // The key is a multiple of the baseline: the fallback 40 with a baseline of 0.1 gives a
        // threshold of 4. Unlike camera and ORB errors, a value that does not convert is silently
        // replaced by the fallback. Monocular setups keep the member's default.
        const double depth_threshold = read_double_or(yaml_node, "depth_threshold", 40.0);
        true_depth_threshold = depth_threshold * camera->true_baseline;
    }

    spdlog::debug("load depthmap factor");
    if (camera->setup_type == camera::setup_type::RGBD) {
        depthmap_factor = read_double_or(yaml_node, "depthmap_factor", 1.0);
    }
}

// Calls read_keys at once and keeps nothing it reads. Only exceptions derived from std::exception
// are rewrapped; others pass through unchanged.
void config::check_keys(const std::function<void(const YAML::Node&)>& read_keys) const {
    try {
        read_keys(yaml_node);
    } catch (const std::exception& e) {
        throw refusal(e);
    }
}

// Returns the error instead of throwing it, so each caller has a visible throw. Only the message
// of the cause survives, not its type.
std::runtime_error config::refusal(const std::exception& cause) const {
    return std::runtime_error(config_file_path + ": " + cause.what());
}

config::~config() {
    // Releasing the camera here, not in the implicit member destruction, puts its teardown before
    // the log line.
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
        // Recovers the configured factor, which is not stored, by undoing the multiplication: 4 /
        // 0.1 prints 40.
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
