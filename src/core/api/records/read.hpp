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
