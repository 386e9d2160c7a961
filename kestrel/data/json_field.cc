/*
 * Cleans up decoding messages and validates object ids for the field and section readers, which
 * put the field or object name in front of the message.
 */
#include "kestrel/data/json_field.h"

#include <stdexcept>

namespace kestrel {
namespace data {

std::string describe_decoding_error(const std::exception& error) {
    const std::string text = error.what();
    if (dynamic_cast<const nlohmann::json::exception*>(&error) != nullptr) {
        const auto end_of_prefix = text.find("] ");
        // Only a prefix at the very start counts, and without "] " the text stays whole.
        if (text.rfind("[json.exception.", 0) == 0 && end_of_prefix != std::string::npos) {
            return text.substr(end_of_prefix + 2);
        }
    }
    return text;
}

unsigned int parse_object_id(const std::string& key) {
    // 2147483647 has ten digits.
    const bool digits_only = !key.empty() && key.size() <= 10 &&
                             key.find_first_not_of("0123456789") == std::string::npos;
    // The digit test runs first, so `std::stoll` sees at most ten digits and cannot throw or
    // overflow. "0" passes, while "007" and "2147483648" are refused.
    if (!digits_only || (key.size() > 1 && key[0] == '0') || std::stoll(key) > 2147483647LL) {
        throw std::runtime_error("the key \"" + key +
                                 "\" is not an id (decimal digits without sign or leading zeros, "
                                 "at most 2147483647)");
    }
    return static_cast<unsigned int>(std::stoll(key));
}

}  // namespace data
}  // namespace kestrel
