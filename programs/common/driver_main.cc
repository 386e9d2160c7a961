/*
 * Takes a driver from its command line to an exit status in stages, each of which must pass before
 * the next begins: parsing, help, required options, option values, configuration, camera and last
 * the driver's own runs. Errors in the options are answered with the message and the help text,
 * later ones with the message alone, and both give status 1. A driver's steps can therefore report
 * a failure simply by throwing a std::exception.
 */
#include "programs/common/driver_main.h"

#include <exception>
#include <iostream>
#include <stdexcept>

#include "kestrel/module/initializer_settings.h"
#include "kestrel/util/logging.h"
#include "pangolin_viewer/viewer_settings.h"

namespace kestrel {
namespace driver {
namespace {

void print_error_with_help(const std::string& message, const cxxopts::Options& options) {
    std::cerr << message << std::endl;
    std::cerr << std::endl;
    std::cerr << options.help() << std::endl;
}

int load_and_run(const cxxopts::ParseResult& result, const driver_main_steps& steps) {
    util::setup_logging(result.count("debug") > 0);

    std::shared_ptr<config> cfg;
    try {
        cfg = std::make_shared<config>(result["config"].as<std::string>());
        // The tracking module and the viewer are built only after the vocabulary and the map are
        // loaded: their keys are checked now.
        cfg->check_keys(
            [](const YAML::Node& yaml_node) { module::initializer_settings{yaml_node}; });
        // Building the temporary is the whole check: its constructor throws for a value it
        // refuses, and the object is then dropped. A PangolinViewer.fps of 0, below min_fps, thus
        // ends the start-up here.
        cfg->check_keys(
            [](const YAML::Node& yaml_node) { pangolin_viewer::viewer_settings{yaml_node}; });
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
    // This throw lies outside the try above; run_driver_main catches it and prints it without the
    // help text.
    if (cfg->camera->setup_type != camera::setup_type::Monocular) {
        throw std::runtime_error("Invalid setup type: " + cfg->camera->get_setup_type_string());
    }
    return steps.run(result, cfg);
}

}  // namespace

void validate_frame_skip(const cxxopts::ParseResult& result) {
    if (result["frame-skip"].as<unsigned int>() == 0) {
        throw std::invalid_argument("Option 'frame-skip' must be at least 1");
    }
}

int run_driver_main(int argc, char* argv[], cxxopts::Options& options,
                    const driver_main_steps& steps) {
    cxxopts::ParseResult result;
    try {
        result = options.parse(argc, argv);
    } catch (const std::exception& e) {
        print_error_with_help(e.what(), options);
        return 1;
    }

    // Help comes before every check of the values.
    if (result.count("help") > 0) {
        std::cerr << options.help() << std::endl;
        return 1;
    }
    // The count covers only options given on the command line, so a default value does not satisfy
    // a required option.
    for (const auto& required : steps.required_options) {
        if (result.count(required) == 0) {
            print_error_with_help("invalid arguments", options);
            return 1;
        }
    }
    try {
        steps.validate_options(result);
    } catch (const std::exception& e) {
        print_error_with_help(e.what(), options);
        return 1;
    }

    try {
        return load_and_run(result, steps);
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
}

}  // namespace driver
}  // namespace kestrel
