#ifndef KESTREL_MODULE_INITIALIZER_SETTINGS_H
#define KESTREL_MODULE_INITIALIZER_SETTINGS_H

#include <yaml-cpp/yaml.h>

namespace kestrel {
namespace module {

// The `Initializer.` keys of the configuration: the two-view RANSAC, the acceptance of the
// triangulated points and the bundle adjustment and scale of the first map. An absent key keeps
// its default; a value of the wrong type or one the initialisation cannot work with is refused
// with a std::runtime_error naming the key.
struct initializer_settings {
    initializer_settings() = default;
    explicit initializer_settings(const YAML::Node& yaml_node);

    // Each hypothesis costs a pass over all matches, on every frame until the map exists.
    static constexpr unsigned int max_ransac_iterations = 10000;
    static constexpr unsigned int max_ba_iterations = 1000;

    unsigned int num_ransac_iterations = 100;
    unsigned int num_min_triangulated_pts = 50;
    float parallax_deg_threshold = 1.0f;
    float reprojection_error_threshold = 4.0f;
    unsigned int num_ba_iterations = 20;
    float scaling_factor = 1.0f;
};

}  // namespace module
}  // namespace kestrel

#endif  // KESTREL_MODULE_INITIALIZER_SETTINGS_H
