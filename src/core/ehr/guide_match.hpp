#pragma once
// Which field of the program received an item of the fictitious case. Texts are folded before they are compared
// (case, dashes and quotes, white space, decimal commas, the case's marker), numbers are compared as whole
// tokens, and a blood pressure may sit in one field or be split over two. Pure text logic; any thread.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ehr/guide_case.hpp"

namespace quorvel::guide_match {

struct Field {
    std::string text;       // What the field shows now; empty when nothing.
    std::size_t node = 0;   // Index of its element in the snapshot it was read from.
    bool editable = false;  // Only editable fields take part in find_item.
};

struct ItemMatch {
    std::vector<std::size_t> nodes;  // One, or two for a split value, first part first.
    bool split = false;
    bool operator==(const ItemMatch&) const = default;
};

std::string base(std::string_view text);
// base, and without the case's marker.
std::string normalize(std::string_view text);
std::vector<std::string> tokens(std::string_view text);
bool whole_value(std::string_view a, std::string_view b);

// The first editable field that holds the item, or the two that hold its halves.
std::optional<ItemMatch> find_item(std::span<const Field> fields, const guide_case::CaseItem& item);
// The stored text of every item still found in any of the fields, editable or not, in item order.
std::vector<std::string> remaining_case_texts_in(std::span<const Field> fields,
                                                 std::span<const guide_case::CaseItem> items);

}  // namespace quorvel::guide_match
