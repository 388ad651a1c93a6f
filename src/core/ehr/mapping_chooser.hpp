#pragma once
// Which of the account's mappings serves a screen. A personal mapping wins over shared ones, except over a shared
// mapping that covers strictly more of the screen's active fields; rejected mappings are never chosen. A pure
// function: callers hold the book's lock and copy what they keep.
#include <span>
#include <string_view>

#include "core/ehr/mapping_record.hpp"

namespace quorvel::ehr_mapping {

// The mapping for this screen key (origins play no part), or null.
const EhrMapping* choose(std::span<const EhrMapping> mappings, std::string_view screen_key);

}  // namespace quorvel::ehr_mapping
