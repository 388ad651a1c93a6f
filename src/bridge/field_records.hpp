#pragma once
// The form fields of the page in the linked tab, how to fill them and how a fill went.
#include <cstdint>
#include <optional>
#include <string>

#include "base/json_record.hpp"

namespace quorvel::web_bridge {

struct WebField {
    std::string id;  // The extension's identifier, to read or fill the field later.
    std::string key;
    std::string label;
    std::string section;
    std::string kind;  // "input", "textarea", "contenteditable", "select", "radio", "checkbox", ...
    bool disabled = false;
    bool read_only = false;
    std::string placeholder;
    std::optional<std::string> value;  // Only when asked for; null and absent both mean no value.
    bool operator==(const WebField&) const = default;
};

// Null stands for an absent optional key, in these records as in every reply.
constexpr auto json_record(std::type_identity<WebField>) {
    return json::record("WebField", json::field("id", &WebField::id, json::required),
                        json::field("key", &WebField::key, json::nullable),
                        json::field("label", &WebField::label, json::nullable),
                        json::field("section", &WebField::section, json::nullable),
                        json::field("kind", &WebField::kind, json::nullable),
                        json::field("disabled", &WebField::disabled, json::nullable),
                        json::field("readOnly", &WebField::read_only, json::nullable),
                        json::field("placeholder", &WebField::placeholder, json::nullable),
                        json::field("value", &WebField::value, json::nullable));
}

enum class FillMode { insert, replace, append, choose, first, search };

constexpr auto json_words(std::type_identity<FillMode>) {
    return std::array{std::pair{FillMode::insert, std::string_view("insert")},
                      std::pair{FillMode::replace, std::string_view("replace")},
                      std::pair{FillMode::append, std::string_view("append")},
                      std::pair{FillMode::choose, std::string_view("choose")},
                      std::pair{FillMode::first, std::string_view("first")},
                      std::pair{FillMode::search, std::string_view("search")}};
}

struct FieldFill {
    std::string id;
    std::string text;
    FillMode mode = FillMode::replace;
};

struct FillResult {
    std::string id;
    bool ok = false;
    bool verified = false;
    std::int64_t length_delta = 0;
    std::optional<std::string> error;
    std::optional<double> screen_x;
    std::optional<double> screen_y;
    bool operator==(const FillResult&) const = default;
};

constexpr auto json_record(std::type_identity<FillResult>) {
    return json::record("FillResult", json::field("id", &FillResult::id, json::required),
                        json::field("ok", &FillResult::ok, json::required),
                        json::field("verified", &FillResult::verified, json::nullable),
                        json::field("lengthDelta", &FillResult::length_delta, json::nullable),
                        json::field("error", &FillResult::error, json::nullable),
                        json::field("screenX", &FillResult::screen_x, json::nullable),
                        json::field("screenY", &FillResult::screen_y, json::nullable));
}

// Whether the page scope is the whole page or the dialog open on it.
enum class Scope { page, dialog };

}  // namespace quorvel::web_bridge
