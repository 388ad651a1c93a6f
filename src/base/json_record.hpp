#pragma once
// Strict reading and writing of records. A record's JSON fields are declared once, beside the struct, by an
// overload of json_record that argument-dependent lookup finds:
//
//     constexpr auto json_record(std::type_identity<KeysPlace>) {
//         return json::record("KeysPlace", json::field("click", &KeysPlace::click, json::nullable),
//                             json::field("waitMs", &KeysPlace::wait_ms));
//     }
//
// That one declaration serves reading and writing. Reading starts from the record's defaults (its default
// constructor), skips members it does not declare, and refuses a declared member given twice, a null where the
// field does not accept one, a value of another JSON type, a float where an integer is declared, an integer out
// of the field's range, a missing required field, and anything but white space after the document; a field
// declared lenient refuses none of these, but keeps its default instead of a value it cannot take. A record may
// also come as an array holding its values in declared order; missing trailing elements keep their defaults and
// more elements than fields are an error. Nested records are read the same way. Documents nest at most
// max_depth deep. Writing puts every field in declared order, an absent optional value as null.
//
// An enumeration is read and written as a word, declared once the same way:
//
//     constexpr auto json_words(std::type_identity<Fruit>) {
//         return std::array{std::pair{Fruit::apple, std::string_view("apple")}, ...};
//     }
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace quorvel::json {

// Why a document is not the record: "duplicate field `apiToken` at line 3 column 12". Positions count lines from
// 1 and bytes within the line from 1; the position is where the reader stood when it saw the fault.
struct RecordError {
    std::string message;
};

enum class Option : unsigned { none = 0, nullable = 1, required = 2, lenient = 4 };
constexpr Option operator|(Option a, Option b) {
    return static_cast<Option>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool has(Option set, Option option) {
    return (static_cast<unsigned>(set) & static_cast<unsigned>(option)) != 0;
}
// A JSON null is accepted and means the same as an absent member.
inline constexpr Option nullable = Option::nullable;
// The member must be present (in the array form: its element must be there).
inline constexpr Option required = Option::required;
// The member never makes the document invalid, as one the record does not know: a value of another type reads as
// the field's default, and a repeat is no error (the last usable value counts). For members that a record took
// in beside an existing format, which readers of that format skip whatever their value.
inline constexpr Option lenient = Option::lenient;

template <class T, class M>
struct Field {
    std::string_view name;
    M T::*member;
    Option options = Option::none;
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view name, M T::*member, Option options = Option::none) {
    return {name, member, options};
}

template <class T, class... Fields>
struct Record {
    // Named in error texts as "struct {name}".
    std::string_view name;
    std::tuple<Fields...> fields;
};

template <class T, class... M>
constexpr Record<T, Field<T, M>...> record(std::string_view name, Field<T, M>... fields) {
    return {name, {fields...}};
}

template <class T>
concept Declared = requires {
    json_record(std::type_identity<T>{});
};
template <class E>
concept Worded = std::is_enum_v<E> && requires {
    json_words(std::type_identity<E>{});
};

// The word of an enumeration value; empty for a value that has none.
template <Worded E>
constexpr std::string_view word_of(E value) {
    for (const auto& [candidate, word] : json_words(std::type_identity<E>{}))
        if (candidate == value) return word;
    return {};
}
template <Worded E>
constexpr std::optional<E> from_word(std::string_view word) {
    for (const auto& [candidate, text] : json_words(std::type_identity<E>{}))
        if (text == word) return candidate;
    return std::nullopt;
}

namespace detail {

// A parsed value with where it ended, so that every fault can name its place. Object members keep their file
// order and repeated names, which only a record may refuse.
struct Node {
    enum class Kind { null, boolean, integer, unsigned_integer, floating, string, array, object };
    Kind kind = Kind::null;
    std::size_t end = 0;  // Offset of the last byte read when the value was complete.
    bool boolean = false;
    std::int64_t integer = 0;
    std::uint64_t unsigned_integer = 0;
    double floating = 0;
    std::string text;
    std::vector<Node> items;            // Elements, or the values of the members.
    std::vector<std::string> keys;      // Member names, beside their values in `items`.
    std::vector<std::size_t> key_ends;  // Where each member name ended.
};

class Document {
public:
    static Result<Document, RecordError> parse(std::string_view text, int depth_limit);

    const Node& root() const { return root_; }
    RecordError error_at(std::size_t offset, std::string_view what) const;
    RecordError invalid_type(const Node& node, std::string_view expected) const;

private:
    std::string_view text_;
    Node root_;
};

using Done = Result<void, RecordError>;

template <class V>
struct Traits {
    static constexpr bool optional = false, vector = false, map = false, pair = false;
};
template <class U>
struct Traits<std::optional<U>> {
    static constexpr bool optional = true, vector = false, map = false, pair = false;
    using Inner = U;
};
template <class U>
struct Traits<std::vector<U>> {
    static constexpr bool optional = false, vector = true, map = false, pair = false;
    using Inner = U;
};
template <class U>
struct Traits<std::map<std::string, U>> {
    static constexpr bool optional = false, vector = false, map = true, pair = false;
    using Inner = U;
};
template <class A, class B>
struct Traits<std::pair<A, B>> {
    static constexpr bool optional = false, vector = false, map = false, pair = true;
};

std::string integer_name(bool is_signed, std::size_t bytes);
std::string words_expected(const std::vector<std::string_view>& words);
Json to_json(const Node& node);

// What a value of type V looks like, for error texts ("a string", "u64", "struct KeysPlace").
template <class V>
std::string expected() {
    if constexpr (std::is_same_v<V, bool>) {
        return "a boolean";
    } else if constexpr (std::is_same_v<V, std::string>) {
        return "a string";
    } else if constexpr (std::is_floating_point_v<V>) {
        return "f64";
    } else if constexpr (std::is_integral_v<V>) {
        return integer_name(std::is_signed_v<V>, sizeof(V));
    } else if constexpr (Traits<V>::optional) {
        return expected<typename Traits<V>::Inner>();
    } else if constexpr (Traits<V>::vector) {
        return "a sequence";
    } else if constexpr (Traits<V>::map) {
        return "a map";
    } else if constexpr (Traits<V>::pair) {
        return "a tuple of size 2";
    } else if constexpr (std::is_same_v<V, Json>) {
        return "any value";
    } else if constexpr (Worded<V>) {
        std::vector<std::string_view> words;
        for (const auto& entry : json_words(std::type_identity<V>{})) words.push_back(entry.second);
        return words_expected(words);
    } else {
        static_assert(Declared<V>, "declare the record's fields with json_record");
        return "struct " + std::string(json_record(std::type_identity<V>{}).name);
    }
}

template <class V>
Done read_into(const Document& doc, const Node& node, V& out);

template <class I>
Done read_integer(const Document& doc, const Node& node, I& out) {
    using Kind = Node::Kind;
    bool fits = false;
    if (node.kind == Kind::integer) {
        fits = std::in_range<I>(node.integer);
        if (fits) out = static_cast<I>(node.integer);
    } else if (node.kind == Kind::unsigned_integer) {
        fits = std::in_range<I>(node.unsigned_integer);
        if (fits) out = static_cast<I>(node.unsigned_integer);
    } else {
        return fail(doc.invalid_type(node, expected<I>()));
    }
    if (!fits) return fail(doc.error_at(node.end, "invalid value: integer out of range, expected " + expected<I>()));
    return {};
}

template <class V>
Done read_scalar(const Document& doc, const Node& node, V& out) {
    using Kind = Node::Kind;
    if constexpr (std::is_same_v<V, bool>) {
        if (node.kind != Kind::boolean) return fail(doc.invalid_type(node, expected<V>()));
        out = node.boolean;
    } else if constexpr (std::is_same_v<V, std::string>) {
        if (node.kind != Kind::string) return fail(doc.invalid_type(node, expected<V>()));
        out = node.text;
    } else if constexpr (std::is_floating_point_v<V>) {
        if (node.kind == Kind::floating)
            out = static_cast<V>(node.floating);
        else if (node.kind == Kind::integer)
            out = static_cast<V>(node.integer);
        else if (node.kind == Kind::unsigned_integer)
            out = static_cast<V>(node.unsigned_integer);
        else
            return fail(doc.invalid_type(node, expected<V>()));
    } else {
        return read_integer(doc, node, out);
    }
    return {};
}

template <class V>
Done read_container(const Document& doc, const Node& node, V& out) {
    using Kind = Node::Kind;
    if constexpr (Traits<V>::vector) {
        if (node.kind != Kind::array) return fail(doc.invalid_type(node, expected<V>()));
        out.clear();
        out.resize(node.items.size());
        for (std::size_t i = 0; i < node.items.size(); ++i) TRY(read_into(doc, node.items[i], out[i]));
    } else if constexpr (Traits<V>::map) {
        if (node.kind != Kind::object) return fail(doc.invalid_type(node, expected<V>()));
        out.clear();
        // A repeated name keeps its last value, as a plain map does.
        for (std::size_t i = 0; i < node.items.size(); ++i) TRY(read_into(doc, node.items[i], out[node.keys[i]]));
    } else {
        if (node.kind != Kind::array) return fail(doc.invalid_type(node, expected<V>()));
        if (node.items.size() != 2)
            return fail(doc.error_at(
                node.end, "invalid length " + std::to_string(node.items.size()) + ", expected a tuple of size 2"));
        TRY(read_into(doc, node.items[0], out.first));
        TRY(read_into(doc, node.items[1], out.second));
    }
    return {};
}

template <class M>
Done read_field_value(const Document& doc, const Node& node, M& out, Option options) {
    if (node.kind == Node::Kind::null && has(options, nullable)) {
        if constexpr (Traits<M>::optional) out.reset();
        return {};
    }
    if (node.kind == Node::Kind::null && Traits<M>::optional) return fail(doc.invalid_type(node, expected<M>()));
    return read_into(doc, node, out);
}

// A field's value, read into a copy first when the field is lenient, so that a value it cannot take leaves the
// record's default (or an earlier usable value) in place.
template <class T, class M>
Done read_field(const Document& doc, const Node& node, T& out, const Field<T, M>& field) {
    if (!has(field.options, lenient)) return read_field_value(doc, node, out.*(field.member), field.options);
    M value = out.*(field.member);
    if (read_field_value(doc, node, value, field.options)) out.*(field.member) = std::move(value);
    return {};
}

template <class T>
Done read_record_members(const Document& doc, const Node& node, T& out) {
    constexpr auto declared = json_record(std::type_identity<T>{});
    constexpr std::size_t count = std::tuple_size_v<decltype(declared.fields)>;
    std::array<bool, count> seen{};
    for (std::size_t m = 0; m < node.items.size(); ++m) {
        Done done;
        std::size_t index = 0;
        std::apply(
            [&](const auto&... fields) {
                (
                    [&] {
                        std::size_t i = index++;
                        if (!done || fields.name != node.keys[m]) return;
                        if (seen[i] && !has(fields.options, lenient)) {
                            done = fail(doc.error_at(node.key_ends[m], "duplicate field `" + node.keys[m] + "`"));
                            return;
                        }
                        seen[i] = true;
                        done = read_field(doc, node.items[m], out, fields);
                    }(),
                    ...);
            },
            declared.fields);
        TRY(std::move(done));
    }
    Done done;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... fields) {
            ((done && has(fields.options, required) && !seen[index]
                  ? void(done = fail(doc.error_at(node.end, "missing field `" + std::string(fields.name) + "`")))
                  : void(),
              ++index),
             ...);
        },
        declared.fields);
    return done;
}

template <class T>
Done read_record_elements(const Document& doc, const Node& node, T& out) {
    constexpr auto declared = json_record(std::type_identity<T>{});
    constexpr std::size_t count = std::tuple_size_v<decltype(declared.fields)>;
    auto length_error = [&] {
        return doc.error_at(node.end, "invalid length " + std::to_string(node.items.size()) + ", expected " +
                                          expected<T>() + " with " + std::to_string(count) + " elements");
    };
    if (node.items.size() > count) return fail(length_error());
    Done done;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... fields) {
            (
                [&] {
                    std::size_t i = index++;
                    if (!done) return;
                    if (i < node.items.size())
                        done = read_field(doc, node.items[i], out, fields);
                    else if (has(fields.options, required))
                        done = fail(length_error());
                }(),
                ...);
        },
        declared.fields);
    return done;
}

template <class V>
Done read_into(const Document& doc, const Node& node, V& out) {
    using Kind = Node::Kind;
    if constexpr (std::is_arithmetic_v<V> || std::is_same_v<V, std::string>) {
        return read_scalar(doc, node, out);
    } else if constexpr (Traits<V>::optional) {
        if (node.kind == Kind::null) {
            out.reset();
            return {};
        }
        return read_into(doc, node, out.emplace());
    } else if constexpr (Traits<V>::vector || Traits<V>::map || Traits<V>::pair) {
        return read_container(doc, node, out);
    } else if constexpr (std::is_same_v<V, Json>) {
        out = to_json(node);
        return {};
    } else if constexpr (Worded<V>) {
        auto value = node.kind == Kind::string ? from_word<V>(node.text) : std::nullopt;
        if (!value) return fail(doc.invalid_type(node, expected<V>()));
        out = *value;
        return {};
    } else {
        static_assert(Declared<V>, "declare the record's fields with json_record");
        if (node.kind == Kind::object) return read_record_members(doc, node, out);
        if (node.kind == Kind::array) return read_record_elements(doc, node, out);
        return fail(doc.invalid_type(node, expected<V>()));
    }
}

template <class J, class V>
J write_value(const V& value) {
    if constexpr (std::is_arithmetic_v<V> || std::is_same_v<V, std::string>) {
        return J(value);
    } else if constexpr (Traits<V>::optional) {
        return value ? write_value<J>(*value) : J(nullptr);
    } else if constexpr (Traits<V>::vector) {
        J array = J::array();
        for (const auto& item : value) array.push_back(write_value<J>(item));
        return array;
    } else if constexpr (Traits<V>::map) {
        J object = J::object();
        for (const auto& [key, item] : value) object[key] = write_value<J>(item);
        return object;
    } else if constexpr (Traits<V>::pair) {
        return J::array({write_value<J>(value.first), write_value<J>(value.second)});
    } else if constexpr (std::is_same_v<V, Json>) {
        return J(value);
    } else if constexpr (Worded<V>) {
        return J(std::string(word_of(value)));
    } else {
        static_assert(Declared<V>, "declare the record's fields with json_record");
        J object = J::object();
        std::apply(
            [&](const auto&... fields) {
                ((object[std::string(fields.name)] = write_value<J>(value.*(fields.member))), ...);
            },
            json_record(std::type_identity<V>{}).fields);
        return object;
    }
}

}  // namespace detail

// Reads one whole document as a V: a declared record, or a string, number, boolean, optional, vector, map,
// pair, enumeration or Json built of those.
template <class V>
Result<V, RecordError> read(std::string_view text, int depth_limit = max_depth) {
    auto document = TRY(detail::Document::parse(text, depth_limit));
    V value{};
    TRY(detail::read_into(document, document.root(), value));
    return value;
}

// The value as JSON with every record's members in declared order.
template <class V>
OrderedJson to_ordered_json(const V& value) {
    return detail::write_value<OrderedJson>(value);
}
// The value as JSON with members in ascending byte order of their names.
template <class V>
Json to_sorted_json(const V& value) {
    return detail::write_value<Json>(value);
}
// Compact text in declared order: what record files and lines on disk hold.
template <class V>
std::string write(const V& value) {
    return dump(to_ordered_json(value));
}

}  // namespace quorvel::json
