#pragma once
// The guide's view of an EHR screen: the fifteen cards a screen is taught in, what is known of the software of a
// page, and the small classifiers that the guide's start, offer, views and results share. Pure; any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "bridge/page_records.hpp"
#include "core/ehr/mapping_record.hpp"

namespace quorvel::ehr_guide {

// One card of a screen: one group of EHR fields that receives one part of the report.
struct CardRef {
    std::string key;
    std::optional<std::uint64_t> row;  // From 1, for a repeated card.
    std::string purpose;

    // The card of the built-in table with exactly this key.
    static std::optional<CardRef> of_key(std::string_view key);
    bool operator==(const CardRef&) const = default;
};

// The built-in cards in their order, which the Insert menu keeps.
std::span<const CardRef> card_table();
// {"key", "row" (only with one), "purpose"}.
json::Json to_json(const CardRef& card);
// From that object, or from an array of key, row, purpose; none for anything else.
std::optional<CardRef> read_card(const json::Json& value);
// "key" or "key#row": the card's id in the Insert menu.
std::string card_id(const CardRef& card);
// Whether the target belongs to the card: same key, and the same row for a repeated card (a row that is not a
// whole number counts as none).
bool belongs_to(const ehr_mapping::Target& target, const CardRef& card);

// What the account knows of a page's software.
struct Known {
    std::string name;
    bool operator==(const Known&) const = default;
};
struct New {
    bool operator==(const New&) const = default;
};
struct NotEhr {
    bool operator==(const NotEhr&) const = default;
};
using ScreenKind = std::variant<Known, New, NotEhr>;

ScreenKind kind(std::span<const ehr_mapping::EhrMapping> mappings, const web_bridge::ScreenInfo& page);
// A candidate EHR screen: neither the product's own pages nor a page of two fields or fewer.
bool is_ehr_screen(std::span<const ehr_mapping::EhrMapping> mappings, const web_bridge::ScreenInfo& page,
                   std::string_view web_app);
bool is_quorvel_origin(std::string_view origin);
// The host of an address, lower-cased, without scheme, port or path.
std::string host_of(std::string_view address);
// The row when it is a whole number from 0.
std::optional<std::uint64_t> whole_row(const std::optional<json::Json>& row);

}  // namespace quorvel::ehr_guide
