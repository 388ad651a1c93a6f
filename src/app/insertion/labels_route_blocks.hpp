#pragma once
// The page's own spelling of the labels that receive the report's headings. The headings, their gathering into
// one block a box and the text of the missed blocks are those of Axenita's titled blocks (core/ehr/axenita_blocks).
// Pure functions.
#include <span>
#include <string>
#include <string_view>

#include "core/ehr/axenita_blocks.hpp"

namespace quorvel::insertion::labels {

// Runs of white space as one space, none at either end.
std::string collapse(std::string_view text);

// The server's labels re-keyed to the page's own spelling: a label matches the first page label equal to it in
// lower case; one that matches none maps to nothing.
axenita::TitleMap page_labels_of(const axenita::Blocks& headings, const axenita::TitleMap& server_map,
                                 std::span<const std::string> page_labels);

}  // namespace quorvel::insertion::labels
