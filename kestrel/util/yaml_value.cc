/*
 * Reads typed values out of a YAML node and checks them, so that a bad setting fails with a
 * message naming its key. The conversion sits in read_optional, on which the header's
 * read_required and read_or build; the require_ checks are separate calls on a value already read.
 */
#include "kestrel/util/yaml_value.h"

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <type_traits>

namespace kestrel {
namespace util {
namespace {

// Longer values are cut in messages: a refused list may fill the whole file.
constexpr std::size_t max_shown_length = 60;

template <typename T>
const char* expected_form() {
    if (std::is_same<T, unsigned int>::value) {
        return "a non-negative integer";
    }
    if (std::is_same<T, std::string>::value) {
        return "a single value";
    }
    return "a number";
}

// Streams print six significant digits by default, so 1234567 is shown as 1.23457e+06 and 0.5 as
// 0.5.
std::string number_text(const double value) {
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

}  // namespace

template <typename T>
std::optional<T> read_optional(const YAML::Node& yaml_node, const std::string& key) {
    const YAML::Node node = yaml_node[key];
    // IsDefined has to be asked first: for a missing key yaml-cpp returns an invalid node, and
    // asking that for its type throws.
    if (!node.IsDefined() || node.IsNull()) {
        return std::nullopt;
    }
    try {
        return node.as<T>();
    } catch (const YAML::Exception&) {
        throw std::runtime_error(key + " must be " + expected_form<T>() + ", got " + shown(node));
    }
}

// The template's body is visible in this source file alone, so a further T needs its own
// instantiation here or its callers will not link.
template std::optional<unsigned int> read_optional(const YAML::Node&, const std::string&);
template std::optional<float> read_optional(const YAML::Node&, const std::string&);
template std::optional<double> read_optional(const YAML::Node&, const std::string&);
template std::optional<std::string> read_optional(const YAML::Node&, const std::string&);

void require_in_range(const std::string& key, const double value, const double min,
                      const double max) {
    // Written as a negation because a NaN fails both comparisons; testing value < min || value >
    // max would let it through.
    if (!(value >= min && value <= max)) {
        throw std::runtime_error(key + " must be between " + number_text(min) + " and " +
                                 number_text(max) + ", got " + number_text(value));
    }
}

void require_in_range(const std::string& key, const unsigned int value, const unsigned int min,
                      const unsigned int max) {
    if (value < min || value > max) {
        throw std::runtime_error(key + " must be between " + std::to_string(min) + " and " +
                                 std::to_string(max) + ", got " + std::to_string(value));
    }
}

void require_finite(const std::string& key, const double value) {
    if (!std::isfinite(value)) {
        throw std::runtime_error(key + " must be a finite number, got " + number_text(value));
    }
}

void require_positive(const std::string& key, const double value) {
    // The finite test is needed for positive infinity, which would pass value > 0; zero is refused
    // by the second test.
    if (!std::isfinite(value) || !(value > 0.0)) {
        throw std::runtime_error(key + " must be a finite number above 0, got " +
                                 number_text(value));
    }
}

std::string shown(const YAML::Node& node) {
    std::string text;
    if (node.IsScalar()) {
        text = node.Scalar();
    } else {
        // Flow style writes a list as [1, 2, 3] rather than one item per line, which keeps the
        // message on one line.
        YAML::Emitter emitter;
        emitter << YAML::Flow << node;
        text = emitter.c_str();
    }
    if (text.size() > max_shown_length) {
        text = text.substr(0, max_shown_length) + "...";
    }
    return text;
}

}  // namespace util
}  // namespace kestrel
