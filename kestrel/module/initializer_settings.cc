#include "kestrel/module/initializer_settings.h"

#include "kestrel/feature/orb_params.h"
#include "kestrel/util/yaml_value.h"

namespace kestrel {
namespace module {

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

    // Read in double precision so that a value beyond the float range is refused by its range.
    const double parallax = util::read_or(yaml_node, "Initializer.parallax_deg_threshold",
                                          static_cast<double>(parallax_deg_threshold));
    util::require_in_range("Initializer.parallax_deg_threshold", parallax, 0.0, 180.0);
    parallax_deg_threshold = static_cast<float>(parallax);

    const double reprojection = util::read_or(yaml_node, "Initializer.reprojection_error_threshold",
                                              static_cast<double>(reprojection_error_threshold));
    util::require_in_range("Initializer.reprojection_error_threshold", reprojection, 0.0, 1e6);
    reprojection_error_threshold = static_cast<float>(reprojection);

    num_ba_iterations =
        util::read_or(yaml_node, "Initializer.num_ba_iterations", num_ba_iterations);
    util::require_in_range("Initializer.num_ba_iterations", num_ba_iterations, 0u,
                           max_ba_iterations);

    // A scale of 0, below 0 or not a number would collapse, mirror or erase the first map.
    const double scaling =
        util::read_or(yaml_node, "Initializer.scaling_factor", static_cast<double>(scaling_factor));
    util::require_in_range("Initializer.scaling_factor", scaling, 1e-6, 1e6);
    scaling_factor = static_cast<float>(scaling);
}

}  // namespace module
}  // namespace kestrel
