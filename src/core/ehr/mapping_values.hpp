#pragma once
// The values that the server computes for a mapping's targets (by target key: a text, or a list of texts for a
// target with rows), and the names that the doctor reads about a mapping.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "core/ehr/mapping_record.hpp"
#include "core/ehr/written_values.hpp"

namespace quorvel::ehr_mapping {

// Whether the value, or some value, holds a text that is not blank, searched through nested lists.
bool holds_text(const json::Json& value);
bool has_text(const Values& values);

// The characters (scalar values) of what a target of this key and row receives; a list takes the row's item
// (row 0 counting as 1), a value that is not a text counts 0.
std::size_t value_length(const Values& values, std::string_view key, const std::optional<json::Json>& row);

// A text trimmed; the non-blank texts of a list, trimmed, one a line; empty for anything else.
std::string fill_text(const json::Json& value);

// The mapping's program name, or "dossier patient".
std::string software_name(const EhrMapping& mapping);

// The purpose of the first target of the key that has one, else the key itself.
std::string purpose(std::span<const Target> targets, std::string_view key);

}  // namespace quorvel::ehr_mapping
