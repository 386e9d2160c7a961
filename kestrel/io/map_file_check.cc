#include "kestrel/io/map_file_check.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "kestrel/feature/orb_params.h"

namespace kestrel {
namespace io {

namespace {

[[noreturn]] void reject(const std::string& where, const std::string& what) {
    throw std::runtime_error(fmt::format("{}: {}", where, what));
}

// Every real of the file: a NaN or an infinity would reach integer conversions of pixel
// coordinates and levels later. Keyframes read most of their reals in single precision, so
// theirs must also stay within its range.
void check_finite(const nlohmann::json& value, const std::string& where, const double bound) {
    if (value.is_number_float()) {
        const double real = value.get<double>();
        if (!std::isfinite(real)) {
            reject(where, "a real is not finite");
        }
        if (!(std::abs(real) <= bound)) {
            reject(where, "a real is out of the single-precision range");
        }
    } else if (value.is_structured()) {
        for (const auto& element : value) {
            check_finite(element, where, bound);
        }
    }
}

// An integer field: integers stay, reals become integers truncated toward zero.
void normalize_integer(nlohmann::json& value, const std::string& where) {
    if (value.is_number_integer()) {
        return;
    }
    if (!value.is_number_float()) {
        reject(where, "not a number");
    }
    const double real = std::trunc(value.get<double>());
    // 2^63: the smallest real outside the signed 64-bit range.
    constexpr double limit = 9223372036854775808.0;
    if (!(-limit <= real && real < limit)) {
        reject(where, "the number is out of range");
    }
    value = static_cast<std::int64_t>(real);
}

void normalize_integer_field(nlohmann::json& object, const char* key, const std::string& where) {
    const auto it = object.find(key);
    if (it != object.end()) {
        normalize_integer(*it, where + " \"" + key + "\"");
    }
}

// Each element of an array field (and each element of its arrays, for descriptor rows).
void normalize_integer_list(nlohmann::json& object, const char* key, const std::string& where,
                            const bool nested = false) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array()) {
        return;
    }
    const std::string field = where + " \"" + key + "\"";
    for (auto& element : *it) {
        if (nested && element.is_array()) {
            for (auto& inner : element) {
                normalize_integer(inner, field);
            }
        } else if (!nested) {
            normalize_integer(element, field);
        }
    }
}

nlohmann::json& section(nlohmann::json& root, const char* key) {
    const auto it = root.find(key);
    if (it == root.end()) {
        reject("map file", fmt::format("the key \"{}\" is missing", key));
    }
    if (!it->is_object()) {
        reject("map file", fmt::format("\"{}\" is not a map", key));
    }
    return *it;
}

// The low 32 bits of a normalised integer field, as the readers take it.
unsigned int low_bits(const nlohmann::json& value) {
    return static_cast<unsigned int>(value.get<std::int64_t>());
}

void check_keyframe(nlohmann::json& keyfrm, const std::string& where) {
    for (const char* key : {"src_frm_id", "n_keypts", "n_scale_levels", "span_parent"}) {
        normalize_integer_field(keyfrm, key, where);
    }
    for (const char* key : {"lm_ids", "span_children", "loop_edges"}) {
        normalize_integer_list(keyfrm, key, where);
    }
    normalize_integer_list(keyfrm, "descs", where, true);

    // The keyframe's scale tables are indexed by the keypoint octaves.
    const auto num_levels = keyfrm.find("n_scale_levels");
    if (num_levels == keyfrm.end()) {
        return;
    }
    const unsigned int levels = low_bits(*num_levels);
    if (levels < 1 || levels > feature::orb_params::max_num_levels) {
        reject(where, fmt::format("{} pyramid levels", levels));
    }
    const auto scale_factor = keyfrm.find("scale_factor");
    if (scale_factor != keyfrm.end() && scale_factor->is_number() &&
        !(scale_factor->get<double>() > 1.0)) {
        reject(where, "the scale factor is not above 1");
    }
    const auto keypts = keyfrm.find("keypts");
    if (keypts == keyfrm.end() || !keypts->is_array()) {
        return;
    }
    for (auto& keypt : *keypts) {
        if (!keypt.is_object()) {
            reject(where, "a keypoint is not a map");
        }
        normalize_integer_field(keypt, "oct", where + " keypoint");
        const auto octave = keypt.find("oct");
        if (octave != keypt.end() && low_bits(*octave) >= levels) {
            reject(where,
                   fmt::format("a keypoint of octave {} in {} levels", low_bits(*octave), levels));
        }
    }
}

}  // namespace

void check_map_file(nlohmann::json& root) {
    if (!root.is_object()) {
        reject("map file", "the top-level value is not a map");
    }
    nlohmann::json& cameras = section(root, "cameras");
    nlohmann::json& keyfrms = section(root, "keyframes");
    nlohmann::json& landmarks = section(root, "landmarks");
    for (const char* key : {"frame_next_id", "keyframe_next_id", "landmark_next_id"}) {
        if (root.find(key) == root.end()) {
            reject("map file", fmt::format("the key \"{}\" is missing", key));
        }
        normalize_integer_field(root, key, "map file");
    }

    for (auto& entry : cameras.items()) {
        const std::string where = fmt::format("camera \"{}\"", entry.key());
        if (!entry.value().is_object()) {
            reject(where, "not a map");
        }
        check_finite(entry.value(), where, std::numeric_limits<double>::max());
        for (const char* key : {"cols", "rows", "num_grid_cols", "num_grid_rows"}) {
            normalize_integer_field(entry.value(), key, where);
        }
    }
    for (auto& entry : keyfrms.items()) {
        const std::string where = fmt::format("keyframe {}", entry.key());
        if (!entry.value().is_object()) {
            reject(where, "not a map");
        }
        check_finite(entry.value(), where, std::numeric_limits<float>::max());
        check_keyframe(entry.value(), where);
    }
    for (auto& entry : landmarks.items()) {
        const std::string where = fmt::format("landmark {}", entry.key());
        if (!entry.value().is_object()) {
            reject(where, "not a map");
        }
        check_finite(entry.value(), where, std::numeric_limits<double>::max());
        for (const char* key : {"1st_keyfrm", "ref_keyfrm", "n_vis", "n_fnd"}) {
            normalize_integer_field(entry.value(), key, where);
        }
    }
}

}  // namespace io
}  // namespace kestrel
