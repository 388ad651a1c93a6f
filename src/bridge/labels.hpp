#pragma once
// How a visible label is compared with another: white space collapsed, trailing colons dropped, lower case.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/field_records.hpp"

namespace quorvel::web_bridge {

// "  Diagnostic\t::  " -> "diagnostic"; "Name: :" -> "name:".
std::string normalize(std::string_view label);

// The fields whose label (and section, when one is given) equals the given one, in page order.
std::vector<const WebField*> fill_matches(std::span<const WebField> fields, std::string_view label,
                                          const std::optional<std::string>& section);

}  // namespace quorvel::web_bridge
