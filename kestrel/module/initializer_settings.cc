#include "kestrel/module/initializer_settings.h"

#include <string>

#include "kestrel/feature/orb_params.h"
#include "kestrel/util/yaml_value.h"

namespace kestrel {
namespace module {
namespace {

// A float key read in double precision, so that a value beyond the float range is refused by its
// range.
float read_float_in_range(const YAML::Node& yaml_node, const std::string& key, const float fallback,
                          const double min, const double max) {
    const double value = util::read_or(yaml_node, key, static_cast<double>(fallback));
    util::require_in_range(key, value, min, max);
    return static_cast<float>(value);
}

}  // namespace

initializer_settings::initializer_settings(const YAML::Node& yaml_node) {
    num_ransac_iterations =
        util::read_or(yaml_node, "Initializer.num_ransac_iterations", num_ransac_iterations);
    util::require_in_range("Initializer.num_ransac_iterations", num_ransac_iterations, 1u,
                           max_ransac_iterations);

    // No frame holds more matches than the largest keypoint budget.
    num_min_triangulated_pts =
        util::read_or(yaml_node, "Initializer.num_min_triangulated_pts", num_min_triangulated_pts);
    util::require_in_range("Initializer.num_min_triangulated_pts", num_min_triangulated_pts, 0u,
                           feature::orb_params::max_keypoint_budget);

    parallax_deg_threshold = read_float_in_range(yaml_node, "Initializer.parallax_deg_threshold",
                                                 parallax_deg_threshold, 0.0, 180.0);
    reprojection_error_threshold =
        read_float_in_range(yaml_node, "Initializer.reprojection_error_threshold",
                            reprojection_error_threshold, 0.0, 1e6);

    num_ba_iterations =
        util::read_or(yaml_node, "Initializer.num_ba_iterations", num_ba_iterations);
    util::require_in_range("Initializer.num_ba_iterations", num_ba_iterations, 0u,
                           max_ba_iterations);

    // A scale of 0, below 0 or not a number would collapse, mirror or erase the first map.
    scaling_factor =
        read_float_in_range(yaml_node, "Initializer.scaling_factor", scaling_factor, 1e-6, 1e6);
}

}  // namespace module
}  // namespace kestrel
