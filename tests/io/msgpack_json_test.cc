/*
 * Checks the conversion between JSON values and MessagePack bytes in both directions. Encoder
 * output is compared as hex text against fixed expectations, doubles are sent through encoder and
 * decoder together, and the decoder alone is fed hand-built bytes that it must accept or refuse.
 * Small helpers turn byte strings into hex and integer lists into byte strings, so that the tables
 * stay readable. The tests share no state and can run in any order.
 */
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kestrel/io/msgpack_json.h"

namespace kestrel {
namespace io {
namespace {

// The cast to unsigned char matters where char is signed: byte 0xcc would otherwise be negative
// and index before the digit table. With it, 0xcc gives indices 12 and 12, hence "cc".
std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        text += digits[byte >> 4];
        text += digits[byte & 0xf];
    }
    return text;
}

// Takes integers because the wanted bytes include zeros, at which a string built from a plain
// literal would end. Values are expected in 0 to 255.
std::string bytes_of(const std::vector<int>& values) {
    std::string bytes;
    for (const int value : values) {
        bytes += static_cast<char>(value);
    }
    return bytes;
}

nlohmann::json decode(const std::string& bytes) {
    return decode_msgpack(bytes.data(), bytes.size());
}

TEST(msgpack_json, writes_the_smallest_forms_and_reals_as_float64) {
    struct form_case {
        nlohmann::json value;
        std::string expected_hex;
    };
    // Integer cases sit on both sides of a size boundary: 127 fits in one byte, while 128 needs
    // the prefix cc. Likewise -32 is the single byte e0 and -33 becomes d0 df.
    const std::vector<form_case> cases = {
        {0u, "00"},
        {127u, "7f"},
        {128u, "cc80"},
        {65535u, "cdffff"},
        {4294967295u, "ceffffffff"},
        {4294967296u, "cf0000000100000000"},
        {-1, "ff"},
        {-32, "e0"},
        {-33, "d0df"},
        {-32769, "d2ffff7fff"},
        // A non-negative signed integer gets the unsigned form.
        {nlohmann::json(std::int64_t{200}), "ccc8"},
        {0.5, "cb3fe0000000000000"},
        // Reals without fraction stay reals.
        {1.0, "cb3ff0000000000000"},
        {-0.0, "cb8000000000000000"},
        // A single-precision value is widened, never stored as float 32.
        {static_cast<double>(0.1f), "cb3fb99999a0000000"},
        {nullptr, "c0"},
        {true, "c3"},
        {nlohmann::json::array({1, 2}), "920102"},
        {std::vector<int>(16, 0), "dc0010" + std::string(32, '0')},
        // Entries in ascending byte order of the key: "10" before "2".
        {{{"2", 1}, {"10", 2}}, "82a2313002a13201"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(encode_msgpack(c.value)), c.expected_hex) << c.value.dump();
    }
    // Only the header is compared. Length 31 still fits into the first byte (a0 + 1f = bf), 32
    // needs a length byte, and 256 needs two.
    EXPECT_EQ(hex(encode_msgpack(std::string(31, 'a')).substr(0, 1)), "bf");
    EXPECT_EQ(hex(encode_msgpack(std::string(32, 'a')).substr(0, 2)), "d920");
    EXPECT_EQ(hex(encode_msgpack(std::string(256, 'a')).substr(0, 3)), "da0100");
}

TEST(msgpack_json, reals_come_back_bit_exact) {
    const std::vector<double> reals = {0.1,
                                       -0.0,
                                       3.141592653589793,
                                       1e-300,
                                       std::numeric_limits<double>::denorm_min(),
                                       std::numeric_limits<double>::max(),
                                       1.0 + std::numeric_limits<double>::epsilon()};
    const nlohmann::json decoded = decode(encode_msgpack(reals));
    ASSERT_EQ(decoded.size(), reals.size());
    for (std::size_t i = 0; i < reals.size(); ++i) {
        const double value = decoded[i].get<double>();
        // Compares bytes because == would accept 0.0 in place of -0.0.
        EXPECT_EQ(std::memcmp(&value, &reals[i], sizeof(double)), 0) << reals[i];
    }
}

TEST(msgpack_json, reads_every_standard_form_of_the_accepted_kinds) {
    // {"a": [nil, false, uint 16 300, int 8 -100, float 32 1.5, str 8 "x"], "b": map 16 {}}
    const std::string bytes =
        bytes_of({0x82, 0xa1, 'a',  0x96, 0xc0, 0xc2, 0xcd, 0x01, 0x2c, 0xd0, 0x9c, 0xca,
                  0x3f, 0xc0, 0x00, 0x00, 0xd9, 0x01, 'x',  0xa1, 'b',  0xde, 0x00, 0x00});
    const nlohmann::json expected = {{"a", {nullptr, false, 300, -100, 1.5, "x"}},
                                     {"b", nlohmann::json::object()}};
    // JSON numbers compare by value, so a signed 300 here equals an unsigned 300 from the decoder.
    EXPECT_EQ(decode(bytes), expected);
}

TEST(msgpack_json, rejects_bytes_that_are_not_exactly_one_accepted_value) {
    // Cutting three bytes off this value leaves "th" of a string whose header still declares five.
    const std::string valid = encode_msgpack({{"keyframes", {1.5, 2, "three"}}});
    // 0x91 opens an array of one element, so each repetition adds one level, and the final 0x00 is
    // the innermost integer.
    std::string deep(max_msgpack_depth + 1, static_cast<char>(0x91));
    deep += static_cast<char>(0x00);
    struct bad_case {
        const char* what;
        std::string bytes;
    };
    // Some inputs begin with a complete value and fail only for what follows: the "n" of the text
    // case is the integer 110, with 13 bytes left over.
    const std::vector<bad_case> cases = {
        {"no bytes", ""},
        {"truncated", valid.substr(0, valid.size() - 3)},
        {"a byte after the value", valid + '\0'},
        {"a second value", valid + valid},
        {"text", "not a map file"},
        {"the unused leading byte", bytes_of({0xc1})},
        {"bin", bytes_of({0xc4, 0x01, 0x00})},
        {"ext", bytes_of({0xd4, 0x01, 0x00})},
        {"bin inside a map", bytes_of({0x81, 0xa1, 'a', 0xc4, 0x00})},
        {"a key that is not a string", bytes_of({0x81, 0x01, 0x02})},
        {"a key given twice", bytes_of({0x82, 0xa1, 'a', 0x01, 0xa1, 'a', 0x80})},
        {"nested too deep", deep},
        // Declares 4294967295 elements: must fail without reserving them.
        {"a huge array header", bytes_of({0xdd, 0xff, 0xff, 0xff, 0xff, 0x00})},
        {"huge nested headers",
         bytes_of({0xdc, 0xff, 0xff, 0xdc, 0xff, 0xff, 0xdc, 0xff, 0xff, 0xde, 0xff, 0xff})},
        {"a huge string header", bytes_of({0xdb, 0xff, 0xff, 0xff, 0xff, 'a'})},
    };
    for (const auto& c : cases) {
        // The type counts too: the JSON library's own exceptions do not derive from
        // std::runtime_error, so one escaping from the decoder fails the case.
        EXPECT_THROW(decode(c.bytes), std::runtime_error) << c.what;
    }
    // One array fewer than the rejected input, which fixes the limit as inclusive; the integer
    // inside adds no level.
    std::string at_the_limit(max_msgpack_depth, static_cast<char>(0x91));
    at_the_limit += static_cast<char>(0x00);
    EXPECT_NO_THROW(decode(at_the_limit));
}

}  // namespace
}  // namespace io
}  // namespace kestrel
