#include "kestrel/io/msgpack_json.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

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
// value of the accepted forms within the depth bound. Only then are the bytes turned into JSON,
// since the builder reserves the declared number of elements of an array before reading them;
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

// The second pass builds the JSON value straight from the bytes, without msgpack-cxx's own
// object tree in between (which would hold every element a second time). Containers being
// filled are kept on a stack; a map's key waits beside its container until its value is done.
class json_builder : public msgpack::null_visitor {
public:
    bool visit_nil() { return add(nullptr); }
    bool visit_boolean(const bool value) { return add(value); }
    bool visit_positive_integer(const std::uint64_t value) { return add(value); }
    bool visit_negative_integer(const std::int64_t value) { return add(value); }
    bool visit_float32(const float value) { return add(static_cast<double>(value)); }
    bool visit_float64(const double value) { return add(value); }
    bool visit_str(const char* text, const std::uint32_t size) {
        if (in_key_) {
            key_.assign(text, size);
            key_is_text_ = true;
            return true;
        }
        return add(std::string(text, size));
    }
    bool start_array(const std::uint32_t size) {
        nlohmann::json array = nlohmann::json::array();
        // The structure check has seen every element, so the reservation is bounded by the bytes.
        array.get_ref<nlohmann::json::array_t&>().reserve(size);
        return open(std::move(array));
    }
    bool end_array() { return close(); }
    bool start_map(std::uint32_t) { return open(nlohmann::json::object()); }
    bool end_map() { return close(); }
    bool start_map_key() {
        in_key_ = true;
        key_is_text_ = false;
        return true;
    }
    bool end_map_key() {
        in_key_ = false;
        if (!key_is_text_) {
            throw std::runtime_error("a map key is not a string");
        }
        keys_.push_back(std::move(key_));
        return true;
    }

    nlohmann::json take() { return std::move(root_); }

private:
    bool open(nlohmann::json container) {
        if (in_key_) {
            throw std::runtime_error("a map key is not a string");
        }
        stack_.push_back(std::move(container));
        return true;
    }

    bool close() {
        nlohmann::json done = std::move(stack_.back());
        stack_.pop_back();
        return add(std::move(done));
    }

    bool add(nlohmann::json value) {
        if (in_key_) {
            throw std::runtime_error("a map key is not a string");
        }
        if (stack_.empty()) {
            root_ = std::move(value);
            return true;
        }
        nlohmann::json& container = stack_.back();
        if (container.is_array()) {
            container.get_ref<nlohmann::json::array_t&>().push_back(std::move(value));
            return true;
        }
        // A key given twice would silently let one of its values win.
        auto& object = container.get_ref<nlohmann::json::object_t&>();
        const bool inserted = object.emplace(keys_.back(), std::move(value)).second;
        if (!inserted) {
            throw std::runtime_error("the key \"" + keys_.back() + "\" appears twice in a map");
        }
        keys_.pop_back();
        return true;
    }

    nlohmann::json root_;
    std::vector<nlohmann::json> stack_;
    // The key of each map on the stack whose value is being read.
    std::vector<std::string> keys_;
    std::string key_;
    bool in_key_ = false;
    bool key_is_text_ = false;
};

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

        offset = 0;
        json_builder builder;
        msgpack::parse(data, size, offset, builder);
        return builder.take();
    } catch (const msgpack::unpack_error& e) {
        throw std::runtime_error(std::string("MessagePack: ") + e.what());
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string("MessagePack: ") + e.what());
    }
}

}  // namespace io
}  // namespace kestrel
