#pragma once
// The blocks of an Axenita consultation that a report is written into: the server's sections under their block
// titles, the report's own headings placed onto the titles that the page offers, and the labelled text of the
// blocks whose writing failed. Pure functions over owned values; callable from any thread.
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace quorvel::axenita {

// (title, text) pairs in the order they are written; the same shape serves for a report's headings.
using Blocks = std::vector<std::pair<std::string, std::string>>;
// From a report heading to the block that receives it; none when it has no block of its own.
using TitleMap = std::unordered_map<std::string, std::optional<std::string>>;
using TitleRule = std::function<std::optional<std::string>(const std::string& heading)>;

// A piece shown outside its block: its title, " :\n", then its text.
std::string labelled(std::string_view title, std::string_view text);

// The answer's "sections" under the practice's own titles for their keys, else the built-in ones.
Blocks blocks(const json::Json& answer, const std::map<std::string, std::string>& custom_titles);
// The answer's "headings" with their texts, both trimmed, neither empty.
Blocks headings(const json::Json& answer);
// The headings gathered into the blocks that the rule names; none when no heading received a title.
std::optional<Blocks> place(const Blocks& headings, const TitleRule& rule);
std::optional<Blocks> blocks_by_map(const Blocks& headings, const TitleMap& map);
// A heading is its own block when `accept` says so; asked once a heading, in order.
std::optional<Blocks> blocks_by_title(const Blocks& headings, const std::function<bool(const std::string&)>& accept);
// The labelled text of the blocks whose title is among `missed` (ASCII case aside), joined by blank lines.
std::string missed_text(const Blocks& blocks, std::span<const std::string> missed);

}  // namespace quorvel::axenita
