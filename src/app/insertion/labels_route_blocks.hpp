#pragma once
// The report's sections placed onto the labelled boxes of a page: the server's headings, gathered into one block
// a box, and the labelled text of the blocks that could not be written. Pure functions.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace quorvel::insertion::labels {

// (title or label, text), in order.
using Blocks = std::vector<std::pair<std::string, std::string>>;
// Heading title → the page label that receives it, or none.
using LabelMap = std::unordered_map<std::string, std::optional<std::string>>;

// Runs of white space as one space, none at either end.
std::string collapse(std::string_view text);

// The reply's "headings" whose title and text are texts not blank after trimming, both trimmed.
Blocks headings(const json::Json& reply);

// The headings gathered under their labels: a heading without a label joins the block before it ("title :"
// and its text), or the next labelled one when none came before; two headings of one label (in any letter case)
// share a block. None when no heading has a label.
std::optional<Blocks> blocks_by_map(const Blocks& headings, const LabelMap& map);

// The server's labels re-keyed to the page's own spelling: a label matches the first page label equal to it in
// lower case; one that matches none maps to nothing.
LabelMap page_labels_of(const Blocks& headings, const LabelMap& server_map, std::span<const std::string> page_labels);

// The blocks of the missed labels (ASCII letters compared without case), each "label :" and its text, joined by
// a blank line.
std::string missed_text(const Blocks& blocks, std::span<const std::string> missed);

}  // namespace quorvel::insertion::labels
