#pragma once
// The fictitious case that the desktop guide has the doctor type into the program, one item a field. Its texts
// begin with a marker, so that a leftover of the case is always recognisable as a test.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "core/api/records/mapping_target.hpp"

namespace quorvel::guide_case {

inline constexpr std::string_view marker = "[TEST QUORVEL – CAS FICTIF]";

struct CaseItem {
    std::optional<std::uint32_t> row;  // From 1, for an item typed into a row of a list.
    std::string_view key;
    std::string_view purpose;
    std::string_view text;
    std::optional<std::pair<std::string_view, std::string_view>> parts;  // The halves of a two-part number.
    ehr_mapping::TargetKind kind = ehr_mapping::TargetKind::text;
};

// The fixed case, in the order of its cards.
std::span<const CaseItem> items();

}  // namespace quorvel::guide_case
