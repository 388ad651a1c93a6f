#pragma once
// The JSON types of command arguments, and their decoding with the shell's rejection texts. A key is looked up in
// the arguments object; absent (or null, for an optional type) gives none for an optional argument and fails a
// required one; a present value is read strictly, so that "2" is no index, 1.5 no integer and -1 no position.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json.hpp"
#include "base/json_record.hpp"
#include "base/result.hpp"

namespace quorvel::commands {

// One appointment for which "create_prepared" makes a consultation. Other keys of its object are ignored.
struct Prepared {
    std::string name;
    std::string iso;  // The appointment's date and time, ISO 8601.
    std::optional<std::string> note;
    bool operator==(const Prepared&) const = default;
};

constexpr auto json_record(std::type_identity<Prepared>) {
    using json::field, json::nullable, json::required;
    return json::record("Prepared", field("name", &Prepared::name, required), field("iso", &Prepared::iso, required),
                        field("note", &Prepared::note, nullable));
}

// Left, top, width and height.
using Rectangle = std::array<double, 4>;
// A named rectangle each, as the tour's targets come.
using RectangleMap = std::map<std::string, Rectangle>;

// A position in a list, or a card revision: a JSON integer from 0 to 2^64 − 1.
using Index = std::uint64_t;

}  // namespace quorvel::commands

namespace quorvel::commands::args {

// "invalid args `{key}` for command `{command}`: {detail}".
std::string invalid_text(std::string_view key, std::string_view command, std::string_view detail);
// The invalid-arguments text whose detail is "command {command} missing required key {key}".
std::string missing_text(std::string_view key, std::string_view command);

template <class T>
constexpr bool is_optional = false;
template <class U>
constexpr bool is_optional<std::optional<U>> = true;

// How the type is written in listings of the table.
template <class T>
constexpr std::string_view type_name() {
    if constexpr (std::is_same_v<T, std::string>)
        return "string";
    else if constexpr (std::is_same_v<T, std::optional<std::string>>)
        return "optional string";
    else if constexpr (std::is_same_v<T, bool>)
        return "boolean";
    else if constexpr (std::is_same_v<T, std::optional<bool>>)
        return "optional boolean";
    else if constexpr (std::is_same_v<T, Index>)
        return "index";
    else if constexpr (std::is_same_v<T, std::optional<Index>>)
        return "optional index";
    else if constexpr (std::is_same_v<T, double>)
        return "number";
    else if constexpr (std::is_same_v<T, std::vector<std::string>>)
        return "string array";
    else if constexpr (std::is_same_v<T, std::vector<Prepared>>)
        return "Prepared array";
    else if constexpr (std::is_same_v<T, RectangleMap>)
        return "rectangle map";
    else
        static_assert(!sizeof(T), "not an argument type of the command table");
}

// The value of one present, non-null key, or the JSON reader's message.
Result<RectangleMap, std::string> read_rectangles(const json::Json& value);

template <class T>
Result<T, std::string> read_value(const json::Json& value) {
    if constexpr (std::is_same_v<T, RectangleMap>) {
        return read_rectangles(value);
    } else {
        auto read = json::read<T>(json::dump(value));
        if (!read) return fail(std::move(read).error().message);
        return std::move(*read);
    }
}

template <class T>
Result<T, std::string> decode(const json::Json& args, std::string_view key, std::string_view command) {
    auto found = args.is_object() ? args.find(key) : args.end();
    bool absent = !args.is_object() || found == args.end();
    if constexpr (is_optional<T>) {
        if (absent || found->is_null()) return T{};
    } else {
        if (absent) return fail(missing_text(key, command));
    }
    auto value = read_value<T>(*found);
    if (!value) return fail(invalid_text(key, command, value.error()));
    return std::move(*value);
}

}  // namespace quorvel::commands::args
