#ifndef KESTREL_CONFIG_H
#define KESTREL_CONFIG_H

#include <memory>
#include <ostream>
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
    // Loads and parses the YAML file; throws yaml-cpp's exceptions for an unreadable file.
    explicit config(const std::string& config_file_path);

    // Builds the configuration from an already parsed document.
    config(const YAML::Node& yaml_node, const std::string& config_file_path);

    ~config();

    config(const config&) = delete;
    config& operator=(const config&) = delete;

    // Prints the configuration summary to standard output.
    friend std::ostream& operator<<(std::ostream& os, const config& cfg);

    const std::string config_file_path;
    const YAML::Node yaml_node;
    std::unique_ptr<kestrel::camera::base> camera;
    feature::orb_params orb_params;
    double true_depth_threshold = 40.0;
    double depthmap_factor = 1.0;

private:
    // Creates the camera model named by `Camera.model`.
    static std::unique_ptr<kestrel::camera::base> make_camera(const YAML::Node& yaml_node);
};

}  // namespace kestrel

#endif  // KESTREL_CONFIG_H
