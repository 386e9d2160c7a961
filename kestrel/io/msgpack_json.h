#ifndef KESTREL_IO_MSGPACK_JSON_H
#define KESTREL_IO_MSGPACK_JSON_H

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace kestrel {
namespace io {

// MessagePack encoding and decoding of JSON values for the map file. The writer stores every
// real as float 64 and every integer, string, array and map in its smallest form, map entries in
// the key order of the JSON object (ascending byte order). The reader accepts nil, booleans,
// integers, float 32 and 64, strings, arrays and maps with string keys (no bin or ext), nested
// at most `max_msgpack_depth` deep, and exactly one value with nothing after it.

// Containers nested deeper than this are rejected (the map file nests 6 deep).
constexpr unsigned int max_msgpack_depth = 32;

std::string encode_msgpack(const nlohmann::json& value);

// Throws std::runtime_error for bytes that are not exactly one acceptable value.
nlohmann::json decode_msgpack(const char* data, std::size_t size);

}  // namespace io
}  // namespace kestrel

#endif  // KESTREL_IO_MSGPACK_JSON_H
