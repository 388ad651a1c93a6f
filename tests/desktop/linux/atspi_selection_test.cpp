// How a field's answer about its caret and selection becomes the place where a paste is looked for.
#include <gtest/gtest.h>

#include "desktop/linux/atspi_accessibility.hpp"

namespace quorvel::desktop::linux {
namespace {

TEST(AtspiSelection, IsTheSelectionElseTheCaretAndNothingWhenTheCaretIsElsewhere) {
    struct Row {
        const char* name;
        SelectionAnswer said;
        std::optional<CharacterSpan> span;
    };
    const std::vector<Row> rows{
        {"a caret", {.caret = 3}, CharacterSpan{3, 3}},
        {"a caret at the start", {.caret = 0}, CharacterSpan{0, 0}},
        {"a selection made backwards", {.caret = 1, .first = CharacterSpan{5, 1}}, CharacterSpan{1, 5}},
        // A focused link or read-only view: reading its text from 0 would find a report it already shows.
        {"a caret outside the field", {.caret = -1}, std::nullopt},
        {"a selection in a field without a caret", {.caret = -1, .first = CharacterSpan{2, 4}}, CharacterSpan{2, 4}},
    };
    for (const auto& row : rows) EXPECT_EQ(selected_span(row.said), row.span) << row.name;
}

}  // namespace
}  // namespace quorvel::desktop::linux
