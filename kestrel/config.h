#ifndef KESTREL_CONFIG_H
#define KESTREL_CONFIG_H

#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include <yaml-cpp/yaml.h>

#include "kestrel/camera/base.h"
#include "kestrel/feature/orb_params.h"

namespace kestrel {

// The parsed configuration of one run: the YAML document (components read their own keys from
// it), the camera model it builds and owns, the ORB parameters, and the two numbers that only
// stereo and RGBD setups derive. Complete when constructed; read-only afterwards.
class config {
public:
    // Loads and parses the YAML file; throws yaml-cpp's bad-file exception for a file that
    // cannot be read, and a std::runtime_error naming the file for one larger than
    // max_file_size or max_num_values, one that is not valid YAML or one that gives a key twice.
    explicit config(const std::string& config_file_path);

    // Builds the configuration from an already parsed document. Checks the `Camera.` and
    // `Feature.` values; a value that is missing where required, of the wrong type or one the
    // system cannot work with is refused with a std::runtime_error that names the file and the
    // key. The other components' keys are checked through check_keys.
    config(const YAML::Node& yaml_node, const std::string& config_file_path);

    ~config();

    config(const config&) = delete;
    config& operator=(const config&) = delete;

    // Prints the configuration summary to standard output.
    friend std::ostream& operator<<(std::ostream& os, const config& cfg);

    // The first document of a configuration's text, refused with a std::runtime_error when it
    // holds more than max_num_values values, gives a key twice or is not valid YAML.
    static YAML::Node parse_document(const std::string& text);

    // Runs a component's reading of its own keys over the document at start-up, so that its
    // failure is reported like the config's own: as a std::runtime_error naming this file.
    void check_keys(const std::function<void(const YAML::Node&)>& read_keys) const;

    // Real configurations take a few kilobytes and a few hundred values. A loaded value costs a
    // few hundred bytes, so the file is refused before it is loaded when it is larger than
    // max_file_size or holds more than max_num_values values (keys, numbers, lists).
    static constexpr std::size_t max_file_size = 1u << 20;
    static constexpr std::size_t max_num_values = 1u << 16;

    const std::string config_file_path;
    const YAML::Node yaml_node;
    std::unique_ptr<kestrel::camera::base> camera;
    feature::orb_params orb_params;
    double true_depth_threshold = 40.0;
    double depthmap_factor = 1.0;

private:
    // The file's document, read within max_file_size and parsed by parse_document.
    static YAML::Node load_file(const std::string& config_file_path);

    // The error that reports `cause` as a fault of this file.
    std::runtime_error refusal(const std::exception& cause) const;

    // Creates the camera model named by `Camera.model`.
    static std::unique_ptr<kestrel::camera::base> make_camera(const YAML::Node& yaml_node);
};

}  // namespace kestrel

#endif  // KESTREL_CONFIG_H
