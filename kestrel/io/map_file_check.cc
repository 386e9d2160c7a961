#include "kestrel/io/map_file_check.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kestrel/data/json_field.h"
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
            // Descriptor rows: each word holds four bytes of the row.
            for (auto& inner : element) {
                normalize_integer(inner, field);
                const std::int64_t word = inner.get<std::int64_t>();
                if (word < 0 || word > 4294967295LL) {
                    reject(field, fmt::format("the descriptor word {} is not 4 bytes", word));
                }
            }
        } else if (!nested) {
            normalize_integer(element, field);
        }
    }
}

// An id counter hands out the ids that follow it, which are read back as signed 32-bit values:
// a negative counter, or one past that range, would wrap and hand out ids of the map again.
void check_counter(const nlohmann::json& counter, const char* key) {
    const std::int64_t value = counter.get<std::int64_t>();
    const std::string where = fmt::format("map file \"{}\"", key);
    if (value < 0) {
        reject(where, fmt::format("the counter {} is negative", value));
    }
    if (value > max_id_counter) {
        reject(where, fmt::format("the counter {} is above {}, where the ids would wrap", value,
                                  max_id_counter));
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

// Keys of "keyframes" and "landmarks" are ids in the writer's form.
void check_object_key(const std::string& key, const std::string& where) {
    try {
        data::parse_object_id(key);
    } catch (const std::exception& error) {
        reject(where, error.what());
    }
}

// The rotation is stored as a quaternion that the reader turns into a matrix without
// normalising it: a quaternion off the unit sphere (a zero one included) would give a pose
// that is no rotation. The writer's quaternions are unit to rounding.
void check_rotation(const nlohmann::json& keyfrm, const std::string& where) {
    const auto rotation = keyfrm.find("rot_cw");
    if (rotation == keyfrm.end() || !rotation->is_array() || rotation->size() != 4) {
        return;
    }
    double norm_sq = 0.0;
    for (const auto& component : *rotation) {
        if (!component.is_number()) {
            return;
        }
        norm_sq += component.get<double>() * component.get<double>();
    }
    constexpr double tolerance = 1e-4;
    if (!(std::abs(std::sqrt(norm_sq) - 1.0) <= tolerance)) {
        reject(where + " \"rot_cw\"",
               fmt::format("the quaternion has norm {} instead of 1", std::sqrt(norm_sq)));
    }
}

// An id field of a keyframe or landmark as the readers take it (signed 32-bit), or nothing when
// the field is absent or not an integer (the decoders report those).
std::optional<int> id_field(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) {
        return std::nullopt;
    }
    return static_cast<int>(low_bits(*it));
}

// The keyframe ids of an id list field, as the readers take them.
std::vector<int> id_list_field(const nlohmann::json& object, const char* key) {
    std::vector<int> ids;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array()) {
        return ids;
    }
    for (const auto& element : *it) {
        if (element.is_number_integer()) {
            ids.push_back(static_cast<int>(low_bits(element)));
        }
    }
    return ids;
}

// Both ends of every spanning-tree link (each keyframe's children as the file lists them, and
// every parent): a keyframe's children name it as their parent, and a keyframe's parent lists it
// among its children. The loaded graph node would otherwise hold a tree that the erasure of a
// keyframe cannot repair.
void check_spanning_links(const std::vector<std::pair<unsigned int, int>>& span_children,
                          const std::map<unsigned int, int>& parents) {
    std::set<std::pair<unsigned int, unsigned int>> parent_child;
    for (const auto& [id, child] : span_children) {
        const int parent = parents.at(static_cast<unsigned int>(child));
        if (parent != static_cast<int>(id)) {
            reject(
                fmt::format("keyframe {} \"span_children\"", id),
                fmt::format("names keyframe {}, whose \"span_parent\" is {}", child,
                            parent < 0 ? std::string("none") : fmt::format("keyframe {}", parent)));
        }
        parent_child.emplace(id, static_cast<unsigned int>(child));
    }
    for (const auto& id_parent : parents) {
        if (id_parent.second >= 0 &&
            parent_child.count({static_cast<unsigned int>(id_parent.second), id_parent.first}) ==
                0) {
            reject(fmt::format("keyframe {} \"span_parent\"", id_parent.first),
                   fmt::format("names keyframe {}, whose \"span_children\" do not hold it",
                               id_parent.second));
        }
    }
}

// The keyframe graph: every spanning parent, child and loop edge names another keyframe of the
// file, and following the parents from any keyframe ends at the one root of the tree without
// passing a keyframe twice, so the tree has no cycle and spans the map. The root is the origin:
// keyframe 0 when the file holds it (a system that was not reset before its first map numbers
// its origin otherwise).
void check_keyframe_graph(const nlohmann::json& keyfrms) {
    std::map<unsigned int, int> parents;
    for (const auto& entry : keyfrms.items()) {
        parents[data::parse_object_id(entry.key())] = -1;
    }
    const auto check_named = [&parents](const int id, const unsigned int owner, const char* key) {
        const std::string where = fmt::format("keyframe {} \"{}\"", owner, key);
        if (parents.count(static_cast<unsigned int>(id)) == 0) {
            reject(where, fmt::format("names keyframe {}, which the file does not hold", id));
        }
        if (static_cast<unsigned int>(id) == owner) {
            reject(where, "names the keyframe itself");
        }
    };
    std::vector<std::pair<unsigned int, int>> span_children;
    for (const auto& entry : keyfrms.items()) {
        const unsigned int id = data::parse_object_id(entry.key());
        const std::optional<int> parent = id_field(entry.value(), "span_parent");
        if (parent && *parent >= 0) {
            check_named(*parent, id, "span_parent");
            parents[id] = *parent;
        }
        for (const int child : id_list_field(entry.value(), "span_children")) {
            check_named(child, id, "span_children");
            span_children.emplace_back(id, child);
        }
        for (const int named : id_list_field(entry.value(), "loop_edges")) {
            check_named(named, id, "loop_edges");
        }
    }
    const auto origin = parents.find(0);
    if (origin != parents.end() && origin->second >= 0) {
        reject("keyframe 0 \"span_parent\"", "the origin of the spanning tree has a parent");
    }
    std::optional<unsigned int> root;
    for (const auto& id_parent : parents) {
        if (id_parent.second >= 0) {
            continue;
        }
        if (root) {
            reject(fmt::format("keyframe {} \"span_parent\"", id_parent.first),
                   fmt::format("the keyframe has no parent, so the spanning tree from keyframe {} "
                               "does not reach it",
                               *root));
        }
        root = id_parent.first;
    }
    // Each walk stops at a keyframe already known to reach the root; without a root every walk
    // ends in a cycle.
    std::set<unsigned int> reaches_root;
    if (root) {
        reaches_root.insert(*root);
    }
    for (const auto& id_parent : parents) {
        std::vector<unsigned int> path;
        std::set<unsigned int> on_path;
        for (unsigned int current = id_parent.first; reaches_root.count(current) == 0;
             current = static_cast<unsigned int>(parents.at(current))) {
            if (!on_path.insert(current).second) {
                reject(fmt::format("keyframe {} \"span_parent\"", current),
                       "the spanning tree has a cycle");
            }
            path.push_back(current);
        }
        reaches_root.insert(path.begin(), path.end());
    }
    check_spanning_links(span_children, parents);
}

// Landmarks hang on their reference keyframe, which the file must hold.
void check_reference_keyframe(const nlohmann::json& landmark, const nlohmann::json& keyfrms,
                              const std::string& where) {
    const std::optional<int> ref = id_field(landmark, "ref_keyfrm");
    if (ref && keyfrms.find(std::to_string(static_cast<unsigned int>(*ref))) == keyfrms.end()) {
        reject(where + " \"ref_keyfrm\"",
               fmt::format("names keyframe {}, which the file does not hold", *ref));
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
        check_counter(root.at(key), key);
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
        check_object_key(entry.key(), where);
        if (!entry.value().is_object()) {
            reject(where, "not a map");
        }
        check_finite(entry.value(), where, std::numeric_limits<float>::max());
        check_keyframe(entry.value(), where);
        check_rotation(entry.value(), where);
    }
    check_keyframe_graph(keyfrms);
    for (auto& entry : landmarks.items()) {
        const std::string where = fmt::format("landmark {}", entry.key());
        check_object_key(entry.key(), where);
        if (!entry.value().is_object()) {
            reject(where, "not a map");
        }
        check_finite(entry.value(), where, std::numeric_limits<double>::max());
        for (const char* key : {"1st_keyfrm", "ref_keyfrm", "n_vis", "n_fnd"}) {
            normalize_integer_field(entry.value(), key, where);
        }
        check_reference_keyframe(entry.value(), keyfrms, where);
    }
}

}  // namespace io
}  // namespace kestrel
