#pragma once
// The small tolerant lookups that every hand-written reader of server replies shares: a missing key, a value of
// another type, or a lookup in something that is not an object, all read as absent.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace quorvel::api {

// The string at `key`, or the empty text.
inline std::string text_at(const json::Json& object, std::string_view key) {
    return json::string_at(object, key).value_or(std::string{});
}

// A non-negative integer written without fraction or exponent; anything else is absent.
inline std::optional<std::uint64_t> u64_at(const json::Json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    if (found->is_number_unsigned()) return found->get<std::uint64_t>();
    if (found->is_number_integer() && found->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(found->get<std::int64_t>());
    return std::nullopt;
}

// The member at `key`, or null when the key is missing or `object` is not an object.
inline const json::Json& member_or_null(const json::Json& object, std::string_view key) {
    static const json::Json null_value;
    if (!object.is_object()) return null_value;
    auto found = object.find(key);
    return found == object.end() ? null_value : *found;
}

// Whether the text holds a character that is not white space.
bool has_visible_text(std::string_view text);

}  // namespace quorvel::api
