#pragma once
// JSON values. `Json` keeps the members of an object in ascending byte order of their names, which is the order
// the agent writes; `OrderedJson` keeps declared order. The readers here are tolerant: a missing key or a value
// of another type is absent. Strict reading of records (defaults, duplicate keys, exact types) is json_record.hpp.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Deeper documents are refused, so that no reader recurses without bound.
constexpr int max_depth = 128;

// The value, or none when `text` is not one complete JSON document (or nests deeper than max_depth).
std::optional<Json> parse(std::string_view text);

// Compact text; invalid UTF-8 inside strings is written as U+FFFD instead of failing.
std::string dump(const Json& value);
std::string dump(const OrderedJson& value);
// Two-space indentation, one member or element a line, no final line break.
std::string dump_pretty(const Json& value);

std::optional<std::string> string_at(const Json& object, std::string_view key);
std::optional<bool> bool_at(const Json& object, std::string_view key);
// Integers only: a float, or an integer out of range, is absent.
std::optional<std::int64_t> int_at(const Json& object, std::string_view key);
std::optional<std::int64_t> as_int(const Json& value);
// Whole numbers from 0 only, up to 2^64 - 1: a float or a negative number is absent.
std::optional<std::uint64_t> unsigned_at(const Json& object, std::string_view key);
std::optional<std::uint64_t> as_unsigned(const Json& value);
// Any number.
std::optional<double> number_at(const Json& object, std::string_view key);
// The member when it is an object (or an array); null otherwise.
const Json* object_at(const Json& object, std::string_view key);
const Json* array_at(const Json& object, std::string_view key);

}  // namespace quorvel::json
