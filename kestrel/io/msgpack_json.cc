#include "kestrel/io/msgpack_json.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include <msgpack.hpp>

namespace kestrel {
namespace io {

namespace {

using packer = msgpack::packer<msgpack::sbuffer>;

// msgpack-cxx's pack_double stores reals without fraction as integers; the map file keeps
// every real as float 64, so the 9 bytes are written here: 0xcb and the bits, big-endian.
void pack_float64(msgpack::sbuffer& buffer, const double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    char bytes[9];
    bytes[0] = static_cast<char>(0xcb);
    for (int i = 0; i < 8; ++i) {
        bytes[1 + i] = static_cast<char>(bits >> (8 * (7 - i)));
    }
    buffer.write(bytes, sizeof(bytes));
}

void pack_value(msgpack::sbuffer& buffer, packer& pk, const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded:
            pk.pack_nil();
            break;
        case nlohmann::json::value_t::boolean:
            value.get<bool>() ? pk.pack_true() : pk.pack_false();
            break;
        case nlohmann::json::value_t::number_unsigned:
            pk.pack_uint64(value.get<std::uint64_t>());
            break;
        case nlohmann::json::value_t::number_integer:
            // A value of 0 or more gets the same (unsigned) form as an unsigned integer.
            pk.pack_int64(value.get<std::int64_t>());
            break;
        case nlohmann::json::value_t::number_float:
            pack_float64(buffer, value.get<double>());
            break;
        case nlohmann::json::value_t::string: {
            const auto& text = value.get_ref<const std::string&>();
            pk.pack_str(static_cast<std::uint32_t>(text.size()));
            pk.pack_str_body(text.data(), static_cast<std::uint32_t>(text.size()));
            break;
        }
        case nlohmann::json::value_t::array:
            pk.pack_array(static_cast<std::uint32_t>(value.size()));
            for (const auto& element : value) {
                pack_value(buffer, pk, element);
            }
            break;
        case nlohmann::json::value_t::object:
            pk.pack_map(static_cast<std::uint32_t>(value.size()));
            for (const auto& entry : value.items()) {
                pk.pack_str(static_cast<std::uint32_t>(entry.key().size()));
                pk.pack_str_body(entry.key().data(),
                                 static_cast<std::uint32_t>(entry.key().size()));
                pack_value(buffer, pk, entry.value());
            }
            break;
        case nlohmann::json::value_t::binary:
            throw std::runtime_error("MessagePack: binary JSON values are not stored");
    }
}

// A first pass over the bytes that allocates nothing: it checks that they hold one complete
// value of the accepted forms within the depth bound. Only then are the bytes unpacked, since
// the unpacker reserves the declared number of elements of a container before reading them;
// once the value is known to be complete, every declared element is present in the bytes and
// the reservations are bounded by the file size.
class structure_check : public msgpack::null_visitor {
public:
    bool visit_bin(const char*, std::uint32_t) {
        throw std::runtime_error("bin values are not accepted");
    }
    bool visit_ext(const char*, std::uint32_t) {
        throw std::runtime_error("ext values are not accepted");
    }
    bool start_array(std::uint32_t) { return enter(); }
    bool end_array() { return leave(); }
    bool start_map(std::uint32_t) { return enter(); }
    bool end_map() { return leave(); }
    void parse_error(std::size_t, const std::size_t error_offset) {
        throw std::runtime_error("invalid byte at offset " + std::to_string(error_offset));
    }
    void insufficient_bytes(std::size_t, std::size_t) {
        throw std::runtime_error("the data end within a value");
    }

private:
    bool enter() {
        if (++depth_ > max_msgpack_depth) {
            throw std::runtime_error("values are nested more than " +
                                     std::to_string(max_msgpack_depth) + " deep");
        }
        return true;
    }
    bool leave() {
        --depth_;
        return true;
    }

    unsigned int depth_ = 0;
};

nlohmann::json to_json(const msgpack::object& obj) {
    switch (obj.type) {
        case msgpack::type::NIL:
            return nullptr;
        case msgpack::type::BOOLEAN:
            return obj.via.boolean;
        case msgpack::type::POSITIVE_INTEGER:
            return obj.via.u64;
        case msgpack::type::NEGATIVE_INTEGER:
            return obj.via.i64;
        case msgpack::type::FLOAT32:
        case msgpack::type::FLOAT64:
            return obj.via.f64;
        case msgpack::type::STR:
            return std::string(obj.via.str.ptr, obj.via.str.size);
        case msgpack::type::ARRAY: {
            nlohmann::json array = nlohmann::json::array();
            for (std::uint32_t i = 0; i < obj.via.array.size; ++i) {
                array.push_back(to_json(obj.via.array.ptr[i]));
            }
            return array;
        }
        case msgpack::type::MAP: {
            nlohmann::json object = nlohmann::json::object();
            for (std::uint32_t i = 0; i < obj.via.map.size; ++i) {
                const msgpack::object_kv& kv = obj.via.map.ptr[i];
                if (kv.key.type != msgpack::type::STR) {
                    throw std::runtime_error("a map key is not a string");
                }
                std::string key(kv.key.via.str.ptr, kv.key.via.str.size);
                // A key given twice would silently let one of its values win.
                if (object.contains(key)) {
                    throw std::runtime_error("the key \"" + key + "\" appears twice in a map");
                }
                object[std::move(key)] = to_json(kv.val);
            }
            return object;
        }
        default:
            throw std::runtime_error("bin and ext values are not accepted");
    }
}

}  // namespace

std::string encode_msgpack(const nlohmann::json& value) {
    msgpack::sbuffer buffer;
    packer pk(buffer);
    pack_value(buffer, pk, value);
    return std::string(buffer.data(), buffer.size());
}

nlohmann::json decode_msgpack(const char* data, const std::size_t size) {
    try {
        if (size == 0) {
            throw std::runtime_error("no data");
        }
        std::size_t offset = 0;
        structure_check check;
        if (!msgpack::parse(data, size, offset, check)) {
            throw std::runtime_error("invalid data");
        }
        if (offset != size) {
            throw std::runtime_error(std::to_string(size - offset) + " byte(s) follow the value");
        }

        // No container can declare more elements than there are bytes.
        const msgpack::unpack_limit limit(size, size, size, 0, 0, max_msgpack_depth);
        offset = 0;
        const msgpack::object_handle handle =
            msgpack::unpack(data, size, offset, nullptr, nullptr, limit);
        return to_json(handle.get());
    } catch (const msgpack::unpack_error& e) {
        throw std::runtime_error(std::string("MessagePack: ") + e.what());
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string("MessagePack: ") + e.what());
    }
}

}  // namespace io
}  // namespace kestrel
