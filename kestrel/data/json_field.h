#ifndef KESTREL_DATA_JSON_FIELD_H
#define KESTREL_DATA_JSON_FIELD_H

#include <exception>
#include <string>

#include <nlohmann/json.hpp>

namespace kestrel {
namespace data {

// The text of a decoding error without nlohmann-json's "[json.exception.<kind>.<n>] " prefix.
std::string describe_decoding_error(const std::exception& error);

// Field `key` of a stored object, decoded by `decode`; any failure becomes a std::runtime_error
// that names the field ("\"key\" is missing", "\"key\": <reason>").
template <typename Decoder>
auto decode_field(const nlohmann::json& object, const char* key, Decoder decode)
    -> decltype(decode(object)) {
    const auto it = object.find(key);
    if (it == object.end()) {
        throw std::runtime_error("\"" + std::string(key) + "\" is missing");
    }
    try {
        return decode(*it);
    } catch (const std::exception& error) {
        throw std::runtime_error("\"" + std::string(key) + "\": " + describe_decoding_error(error));
    }
}

// Field `key` of a stored object as a T, with the errors of decode_field.
template <typename T>
T read_field(const nlohmann::json& object, const char* key) {
    return decode_field(object, key, [](const nlohmann::json& value) { return value.get<T>(); });
}

// The id that a key of the "keyframes" or "landmarks" section stands for. The writer uses the
// decimal text of the id, so anything else (a sign, leading zeros, blanks, more than the signed
// 32-bit range that references to it are read in) is refused with std::runtime_error.
unsigned int parse_object_id(const std::string& key);

// Runs `decode` (id, value) on every entry of a section in key order; a failure becomes a
// std::runtime_error that starts with the object ("keyframe 12: ...").
template <typename Decoder>
void decode_entries(const nlohmann::json& section, const char* kind, Decoder decode) {
    for (const auto& entry : section.items()) {
        try {
            decode(parse_object_id(entry.key()), entry.value());
        } catch (const std::exception& error) {
            throw std::runtime_error(std::string(kind) + " " + entry.key() + ": " +
                                     describe_decoding_error(error));
        }
    }
}

}  // namespace data
}  // namespace kestrel

#endif  // KESTREL_DATA_JSON_FIELD_H
