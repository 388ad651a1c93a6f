#pragma once
// Reading replies, for the page operations of the bridge only.
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/json_record.hpp"
#include "bridge/error.hpp"
#include "bridge/page_records.hpp"

namespace quorvel::web_bridge::decode {

// A record read strictly from a part of a reply; Protocol with the reader's message when it is not one.
template <class T>
BridgeResult<T> record(const json::Json& value) {
    auto read = json::read<T>(json::dump(value));
    if (!read) return fail(BridgeError::protocol(read.error().message));
    return std::move(*read);
}

// The reply's "result", or null when it has none.
inline const json::Json& result_of(const json::Json& reply) {
    static const json::Json null;
    auto found = reply.find("result");
    return found != reply.end() ? *found : null;
}

inline bool is_true(const json::Json& object, std::string_view key) { return json::bool_at(object, key) == true; }

// The outcome of a write at a caret, page's or exam report's, from the reply's "result". Without `knows_moved`,
// every refusal, "moved" included, is Refused.
TakeWrite take_write(const json::Json& reply, bool knows_moved);

// The string elements of an array member; other elements are skipped.
std::vector<std::string> strings_at(const json::Json& object, std::string_view key);
// The object elements of an array member, whole.
std::vector<json::Json> objects_at(const json::Json& object, std::string_view key);

}  // namespace quorvel::web_bridge::decode
