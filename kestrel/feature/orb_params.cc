/*
 * Turns YAML settings into a checked parameter set and derives the per-level tables of the image
 * pyramid. The constructor reads the mask rectangles first, then the scalar keys over their
 * in-class defaults, checks the shape and order of the rectangles, applies the configured budget
 * limit and leaves the remaining ranges to validate(). validate() works on the members alone, so
 * it also serves settings assigned in code, but it looks at neither the length nor the order of a
 * rectangle. The table functions depend on nothing but their arguments.
 */
#include "kestrel/feature/orb_params.h"

#include <cmath>
#include <iostream>
#include <stdexcept>
#include <string>

#include "kestrel/util/yaml_value.h"

namespace kestrel {
namespace feature {
namespace {

// Reads `key` into `value` when it is present; an absent (or empty) key leaves the default.
template <typename T>
void read_if_present(const YAML::Node& yaml_node, const std::string& key, T& value) {
    // The current value is its own fallback, so the in-class initialiser stays the one place where
    // a default is written.
    value = util::read_or(yaml_node, key, value);
}

// The rectangles of `Feature.mask_rectangles`. Only lists of four are converted: another length
// is kept as an empty rectangle for the check in list order, so that a list repeated through
// YAML aliases cannot expand into more numbers than four per rectangle.
std::vector<std::vector<float>> read_mask_rectangles(const YAML::Node& yaml_node) {
    const std::string key = "Feature.mask_rectangles";
    const YAML::Node node = yaml_node[key];
    std::vector<std::vector<float>> rectangles;
    // A key written without a value is null in YAML and counts as absent: both give no rectangles.
    if (!node.IsDefined() || node.IsNull()) {
        return rectangles;
    }
    // Built from the whole node before the loop, so a bad inner entry is reported together with
    // the full value of the key.
    const std::string refusal = key +
                                " must be a list of rectangles, each a list of four numbers, got " +
                                util::shown(node);
    if (!node.IsSequence()) {
        throw std::runtime_error(refusal);
    }
    for (const YAML::Node& rectangle : node) {
        if (!rectangle.IsSequence()) {
            throw std::runtime_error(refusal);
        }
        if (rectangle.size() != 4) {
            // The placeholder keeps the position: for [[0.5, 0.2, 0, 1], [1, 2]] the constructor
            // reports the x order of the first rectangle, not the length of the second.
            rectangles.emplace_back();
            continue;
        }
        try {
            rectangles.push_back(rectangle.as<std::vector<float>>());
        } catch (const YAML::Exception&) {
            // Replaces the conversion error of yaml-cpp, which would not name the key.
            throw std::runtime_error(refusal);
        }
    }
    return rectangles;
}

}  // namespace

orb_params::orb_params(const YAML::Node& yaml_node) {
    mask_rectangles = read_mask_rectangles(yaml_node);
    read_if_present(yaml_node, "Feature.min_fast_threshold", min_fast_threshold);
    read_if_present(yaml_node, "Feature.ini_fast_threshold", ini_fast_threshold);
    read_if_present(yaml_node, "Feature.num_levels", num_levels);
    read_if_present(yaml_node, "Feature.scale_factor", scale_factor);
    read_if_present(yaml_node, "Feature.max_num_keypoints", max_num_keypoints);

    for (const auto& rectangle : mask_rectangles) {
        // The length comes first, because at() on an empty placeholder would throw
        // std::out_of_range instead. Equal bounds are refused too, while {0, 1, 0, 0.2} passes and
        // covers the top fifth of the image. A NaN compares false and gets past both order checks;
        // validate() refuses it.
        if (rectangle.size() != 4) {
            throw std::runtime_error("mask rectangle must contain four parameters");
        }
        if (rectangle.at(0) >= rectangle.at(1)) {
            throw std::runtime_error("x_max must be greater than x_min");
        }
        if (rectangle.at(2) >= rectangle.at(3)) {
            throw std::runtime_error("y_max must be greater than y_min");
        }
    }
    // Monocular initialisation extracts twice the budget (the tracking module), which must
    // still pass validate().
    if (max_num_keypoints > max_configured_keypoints) {
        throw std::runtime_error("Feature.max_num_keypoints must be between 1 and " +
                                 std::to_string(max_configured_keypoints) + ", got " +
                                 std::to_string(max_num_keypoints) +
                                 " (initialisation extracts twice as many)");
    }
    validate();
}

// Changes nothing and reports the first violation it meets, in the order levels, scale factor,
// budget, thresholds, rectangles.
void orb_params::validate() const {
    if (num_levels < 1 || num_levels > max_num_levels) {
        throw std::runtime_error("Feature.num_levels must be between 1 and " +
                                 std::to_string(max_num_levels) + ", got " +
                                 std::to_string(num_levels));
    }
    // A factor of exactly 1 is refused as well: the levels would not shrink.
    if (!std::isfinite(scale_factor) || !(scale_factor > 1.0f)) {
        throw std::runtime_error("Feature.scale_factor must be a finite number above 1, got " +
                                 std::to_string(scale_factor));
    }
    if (max_num_keypoints < 1 || max_num_keypoints > max_keypoint_budget) {
        throw std::runtime_error("Feature.max_num_keypoints must be between 1 and " +
                                 std::to_string(max_keypoint_budget) + ", got " +
                                 std::to_string(max_num_keypoints));
    }
    // FAST compares 8-bit intensity differences: a higher threshold finds no corner at all.
    const std::pair<const char*, unsigned int> fast_thresholds[] = {
        {"Feature.ini_fast_threshold", ini_fast_threshold},
        {"Feature.min_fast_threshold", min_fast_threshold}};
    for (const auto& [key, threshold] : fast_thresholds) {
        // The thresholds are unsigned, so the upper bound is the one to test: 255 passes, 256 does
        // not.
        if (threshold > max_fast_threshold) {
            throw std::runtime_error(std::string(key) + " must be at most " +
                                     std::to_string(max_fast_threshold) + ", got " +
                                     std::to_string(threshold));
        }
    }
    for (const auto& rectangle : mask_rectangles) {
        for (const float value : rectangle) {
            // Infinities can satisfy the order checks of the constructor, as in -inf < 1, so
            // finiteness needs its own test.
            if (!std::isfinite(value)) {
                throw std::runtime_error("Feature.mask_rectangles values must be finite numbers");
            }
        }
    }
}

void orb_params::print_parameters() const {
    std::cout << "- number of keypoints: " << max_num_keypoints << std::endl;
    std::cout << "- scale factor: " << scale_factor << std::endl;
    std::cout << "- number of levels: " << num_levels << std::endl;
    std::cout << "- initial fast threshold: " << ini_fast_threshold << std::endl;
    std::cout << "- minimum fast threshold: " << min_fast_threshold << std::endl;
    if (!mask_rectangles.empty()) {
        std::cout << "- mask rectangles:" << std::endl;
        for (const auto& rectangle : mask_rectangles) {
            // Needs four values per rectangle, which the YAML constructor ensures; a shorter one
            // set in code makes at() throw.
            std::cout << "  - [" << rectangle.at(0) << ", " << rectangle.at(1) << ", "
                      << rectangle.at(2) << ", " << rectangle.at(3) << "]" << std::endl;
        }
    }
}

std::vector<float> orb_params::make_scale_factors(const unsigned int num_levels,
                                                  const float scale_factor) {
    // The fill already sets level 0 to 1, so the loop starts at 1. A factor of 1.2 gives 1, 1.2,
    // 1.44, 1.728; zero levels give an empty table.
    std::vector<float> scale_factors(num_levels, 1.0f);
    for (unsigned int level = 1; level < num_levels; ++level) {
        scale_factors.at(level) = scale_factors.at(level - 1) * scale_factor;
    }
    return scale_factors;
}

std::vector<float> orb_params::make_inv_scale_factors(const unsigned int num_levels,
                                                      const float scale_factor) {
    // One division, then products: 1.2 gives 1, 0.833, 0.694. Rounding can make an entry differ in
    // its last bits from the reciprocal of the matching scale factor.
    const float inv_scale_factor = 1.0f / scale_factor;
    std::vector<float> inv_scale_factors(num_levels, 1.0f);
    for (unsigned int level = 1; level < num_levels; ++level) {
        inv_scale_factors.at(level) = inv_scale_factor * inv_scale_factors.at(level - 1);
    }
    return inv_scale_factors;
}

std::vector<float> orb_params::make_level_sigma_sq(const unsigned int num_levels,
                                                   const float scale_factor) {
    std::vector<float> level_sigma_sq(num_levels, 1.0f);
    float scale = 1.0f;
    for (unsigned int level = 1; level < num_levels; ++level) {
        scale *= scale_factor;
        // Squares the running scale, so 1.2 gives 1, 1.44, 2.0736.
        level_sigma_sq.at(level) = scale * scale;
    }
    return level_sigma_sq;
}

std::vector<float> orb_params::make_inv_level_sigma_sq(const unsigned int num_levels,
                                                       const float scale_factor) {
    std::vector<float> inv_level_sigma_sq(num_levels, 1.0f);
    float scale = 1.0f;
    for (unsigned int level = 1; level < num_levels; ++level) {
        scale *= scale_factor;
        // Takes the reciprocal of the same square that make_level_sigma_sq() stores, not the
        // square of the inverse scale factor: 1.2 gives 1, 0.694, 0.482.
        inv_level_sigma_sq.at(level) = 1.0f / (scale * scale);
    }
    return inv_level_sigma_sq;
}

}  // namespace feature
}  // namespace kestrel
