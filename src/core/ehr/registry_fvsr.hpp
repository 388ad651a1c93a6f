#pragma once
// The FVSR surgical registry's own block in a dictated report: a header line "Données registre FVSR", then
// "label : value" lines under a few headings. This module reads that block and turns it into the fill plan of the
// registry form, one step per question of the form, from the built-in field table below, so that a plan can be
// made without the server. Pure text processing: no state, any thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api/records/registry.hpp"

namespace quorvel::registry_fvsr {

// How the form answers a question, and how the report's answer is read for it.
enum class SlotKind {
    Choice,    // a radio choice; the text as written
    Multiple,  // checkboxes; the text as written
    Text,      // a typed field; the text as written
    Minutes,   // a duration, entered as whole minutes
    Count,     // exactly one whole number
};

// One question of the form that receives (part of) an answer of the report.
struct FormSlot {
    std::string_view tab;
    std::string_view section;
    std::string_view label;
    SlotKind kind = SlotKind::Text;
};

// One question of the report's block, and the one, three or four form questions that receive its answer.
struct FieldSpec {
    std::string_view heading;
    std::string_view label;
    std::array<FormSlot, 4> slot_storage{};
    std::size_t slot_count = 1;

    constexpr std::span<const FormSlot> slots() const { return {slot_storage.data(), slot_count}; }
};

inline constexpr std::size_t field_count = 70;
inline constexpr std::size_t slot_count = 84;

// The report's headings, in the order in which a heading line is matched.
extern const std::array<std::string_view, 7> headings;
// The built-in field table, in the order that the scan searches and the plan follows.
extern const std::array<FieldSpec, field_count> fields;

// The registry block of a text: its byte range when the header line was seen, and one answer per field.
struct Scan {
    std::optional<std::pair<std::size_t, std::size_t>> block;
    std::array<std::optional<std::string>, field_count> values;
};

// One number of an answer: the byte offset just after it, and its value.
struct Num {
    std::size_t end = 0;
    std::uint32_t value = 0;
    bool operator==(const Num&) const = default;
};

// The line without its bold markers and without leading bullets, heading marks and white space; trimmed.
std::string clean_line(std::string_view line);
// The comparison form of headings, labels and empty-answer words: lower case without accents, single spaces, no
// trailing "." or ":", and suture calibres written with a dash.
std::string normalize(std::string_view text);
// "4/0" and "3 / 0" become "4-0" and "3-0"; "10/0", "4/05" and dates stay as they are.
std::string slash_zero_to_dash(std::string_view text);
// The whole numbers of an answer, with thousands groups joined ("1 200"); none when it holds a decimal number or a
// number beyond 32 bits.
std::optional<std::vector<Num>> numbers(std::string_view text);
// The answer of a field with `slots` questions, cut into one text a question; one number answers all of them.
std::vector<std::string> split_values(std::string_view answer, std::size_t slots);

Scan scan(std::string_view text);
// The narrative without the block, and the block's text when there is one.
std::pair<std::string, std::optional<std::string>> split(std::string_view text);
// The local plan: always one step a form question (84), in table order, with a value where the block answers it.
std::vector<RegistryStep> steps(std::string_view text);

}  // namespace quorvel::registry_fvsr
