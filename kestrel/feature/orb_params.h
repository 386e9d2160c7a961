#ifndef KESTREL_FEATURE_ORB_PARAMS_H
#define KESTREL_FEATURE_ORB_PARAMS_H

#include <vector>

#include <yaml-cpp/yaml.h>

namespace kestrel {
namespace feature {

// The settings of ORB extraction: the keypoint budget, the image pyramid (scale step and depth),
// the two FAST thresholds and rectangles (fractions of the image size) in which no keypoint may
// lie. The static functions turn (levels, scale factor) into the per-level tables.
struct orb_params {
    orb_params() = default;

    // Reads the `Feature.` keys; missing keys keep their defaults. Throws std::runtime_error
    // naming the key for a value that does not convert to the member's type, a malformed mask
    // rectangle, a keypoint budget above max_configured_keypoints or values extraction cannot
    // work with.
    explicit orb_params(const YAML::Node& yaml_node);

    virtual ~orb_params() = default;

    // Throws std::runtime_error for values extraction cannot work with: fewer than one level (or
    // more than max_num_levels), a scale factor that is not a finite number above 1, a keypoint
    // budget of 0 or above max_keypoint_budget, a FAST threshold above max_fast_threshold, or a
    // mask rectangle value that is not finite.
    void validate() const;

    // Writes the parameters to standard output, one "- name: value" line each.
    void print_parameters() const;

    // 1, s, s^2, ... (float products).
    static std::vector<float> make_scale_factors(unsigned int num_levels, float scale_factor);
    // 1, 1/s, 1/s^2, ... (float products of 1/s).
    static std::vector<float> make_inv_scale_factors(unsigned int num_levels, float scale_factor);
    // The squared scale factors, sigma^2 of each level.
    static std::vector<float> make_level_sigma_sq(unsigned int num_levels, float scale_factor);
    // 1 / sigma^2 of each level.
    static std::vector<float> make_inv_level_sigma_sq(unsigned int num_levels, float scale_factor);

    // Bounds of validate(): deeper pyramids have levels far smaller than any detection cell, and
    // larger budgets make the per-level reservations of the extractor unreasonable.
    static constexpr unsigned int max_num_levels = 64;
    static constexpr unsigned int max_keypoint_budget = 1u << 24;
    // The largest budget a configuration may set: monocular initialisation doubles it.
    static constexpr unsigned int max_configured_keypoints = max_keypoint_budget / 2;
    static constexpr unsigned int max_fast_threshold = 255;

    unsigned int max_num_keypoints = 2000;
    float scale_factor = 1.2f;
    unsigned int num_levels = 8;
    unsigned int ini_fast_threshold = 20;
    unsigned int min_fast_threshold = 7;
    // Each rectangle is {x_min, x_max, y_min, y_max} as fractions of the image width and height.
    std::vector<std::vector<float>> mask_rectangles;
};

}  // namespace feature
}  // namespace kestrel

#endif  // KESTREL_FEATURE_ORB_PARAMS_H
