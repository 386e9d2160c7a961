#ifndef KESTREL_UTIL_YAML_VALUE_H
#define KESTREL_UTIL_YAML_VALUE_H

#include <optional>
#include <string>

#include <yaml-cpp/yaml.h>

namespace kestrel {
namespace util {

// Reading the configuration's values, the same way for every key. A key that is absent (or
// empty) is not given; a value that does not convert to T is refused with a std::runtime_error
// naming the key, the value and the form expected. T is unsigned int, float, double or
// std::string (a single value, not a list or a map).
template <typename T>
std::optional<T> read_optional(const YAML::Node& yaml_node, const std::string& key);

// The value of a key the configuration must give: an absent key raises yaml-cpp's invalid-node
// exception, whose message names the key.
template <typename T>
T read_required(const YAML::Node& yaml_node, const std::string& key) {
    const std::optional<T> value = read_optional<T>(yaml_node, key);
    if (!value) {
        throw YAML::InvalidNode(key);
    }
    return *value;
}

template <typename T>
T read_or(const YAML::Node& yaml_node, const std::string& key, const T fallback) {
    return read_optional<T>(yaml_node, key).value_or(fallback);
}

// Refuses a value outside [min, max] (a NaN included) with "<key> must be between <min> and
// <max>, got <value>".
void require_in_range(const std::string& key, double value, double min, double max);
void require_in_range(const std::string& key, unsigned int value, unsigned int min,
                      unsigned int max);

// Refuses a value that is not a finite number, or not a finite number above 0.
void require_finite(const std::string& key, double value);
void require_positive(const std::string& key, double value);

// The value as the configuration file shows it, on one line, cut after a few dozen characters.
std::string shown(const YAML::Node& node);

}  // namespace util
}  // namespace kestrel

#endif  // KESTREL_UTIL_YAML_VALUE_H
