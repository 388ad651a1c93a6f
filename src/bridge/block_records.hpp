#pragma once
// Named text blocks of a consultation page, and menus whose dialog must be confirmed.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.hpp"

namespace quorvel::web_bridge {

struct BlockResult {
    bool ok = false;
    bool added = false;
    std::optional<std::string> error;
    bool operator==(const BlockResult&) const = default;
};

constexpr auto json_record(std::type_identity<BlockResult>) {
    return json::record("BlockResult", json::field("ok", &BlockResult::ok, json::required),
                        json::field("added", &BlockResult::added, json::nullable),
                        json::field("error", &BlockResult::error, json::nullable));
}

// The error of a block left unwritten because the page changed before it.
inline constexpr std::string_view page_changed = "page-changed";

// What fill_blocks did for one block; never sent.
struct BlockFill {
    std::string title;
    bool added = false;
    bool verified = false;
    std::optional<std::string> error;  // Why it was not written; a verified block may keep the page's own error.
    bool operator==(const BlockFill&) const = default;
};

struct MenuResult {
    bool ok = false;
    std::string title;
    std::optional<std::string> error;
    std::vector<std::string> missing;
    bool operator==(const MenuResult&) const = default;
};

constexpr auto json_record(std::type_identity<MenuResult>) {
    return json::record("MenuResult", json::field("ok", &MenuResult::ok, json::required),
                        json::field("title", &MenuResult::title, json::nullable),
                        json::field("error", &MenuResult::error, json::nullable),
                        json::field("missing", &MenuResult::missing, json::nullable));
}

struct BlockTitles {
    std::vector<std::string> titles;  // Trimmed, none empty, in page order.
    std::string host;                 // Trimmed and lower-cased.
    bool operator==(const BlockTitles&) const = default;
};

}  // namespace quorvel::web_bridge
